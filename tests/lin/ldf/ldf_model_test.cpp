// The LDF object model: both sides of every association, idempotent operations, destructors that
// detach, version parsing and the raw-value texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lin/ldf/ldf_frame.h"
#include "lin/ldf/ldf_node.h"
#include "lin/ldf/ldf_signal.h"

namespace {

TEST(LDFVersion, ParsesTheVersionForms) {
  struct Case {
    const char* text;
    bool parsed;
    uint32_t major, minor, letter;
  };
  const Case cases[] = {
      {"2.1", true, 2, 1, 0},  {"1.3a", true, 1, 3, 1},   {"0.0", true, 0, 0, 0},   {"2.1Z", true, 2, 1, 26},
      {"99.99", true, 99, 99, 0}, {"0x10.1", true, 16, 1, 0}, {"2.010", true, 2, 8, 0}, {"2", false, 0, 0, 0},
      {"2.", false, 0, 0, 0},  {"2.x", false, 0, 0, 0},   {"2.1ab", false, 0, 0, 0}, {"100.1", false, 0, 0, 0},
      {"-1.0", false, 0, 0, 0}, {"2.08", false, 0, 0, 0}, {".5", false, 0, 0, 0},   {"J2602_1_1.0", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Constructing from a text parses it at once, while GetText always returns the input
    // unchanged, even when parsing fails; the unconditional check below relies on that.
    CLDFVersion version(c.text);
    // The expected values follow base-prefixed number rules. "0x10" reads as 16 and "010" as 8, so
    // "2.08" fails because 8 is not an octal digit. The major part stops at 99, since "100.1"
    // fails. One trailing letter counts from a=1 up to Z=26, and a second letter fails. Every
    // unparsed case expects zero for all three numbers.
    EXPECT_EQ(version.IsParsed(), c.parsed) << c.text;
    EXPECT_EQ(version.GetText(), c.text);
    EXPECT_EQ(version.GetMajor(), c.major) << c.text;
    EXPECT_EQ(version.GetMinor(), c.minor) << c.text;
    EXPECT_EQ(version.GetLetter(), c.letter) << c.text;
  }
}

// A default version has the text "0.0" but counts as unparsed, whereas an explicit "0.0" parses.
// This test pins down how the operators treat that mix.
TEST(LDFVersion, ComparisonsNeedParsedValues) {
  const CLDFVersion unparsed;
  EXPECT_EQ(unparsed.GetText(), "0.0");
  EXPECT_FALSE(unparsed.IsParsed());
  const CLDFVersion parsed("0.0");
  EXPECT_TRUE(unparsed == CLDFVersion());
  EXPECT_TRUE(unparsed == parsed);  // falls back to the texts
  // Ordering has no text fallback: with the left side unparsed, <, > and <= all return false, even
  // though == returned true.
  EXPECT_FALSE(unparsed < parsed);
  EXPECT_FALSE(unparsed > parsed);
  EXPECT_FALSE(unparsed <= parsed);
  // A letter ranks above no letter. Minors compare as numbers, so 10 is above 9, and "01" reads as
  // octal 1 and so equals "1".
  EXPECT_TRUE(CLDFVersion("2.1") < CLDFVersion("2.1a"));
  EXPECT_TRUE(CLDFVersion("2.10") > CLDFVersion("2.9"));
  EXPECT_TRUE(CLDFVersion("2.1") == CLDFVersion("2.01"));
  // Neither side parses, so inequality comes from the differing texts.
  EXPECT_TRUE(CLDFVersion("x") != CLDFVersion("y"));

  CLDFVersion version("2.1");
  // A failed Assign still replaces the text and resets the numbers to zero, so none of the old 2.1
  // values survive it.
  EXPECT_FALSE(version.Assign("bad"));
  EXPECT_EQ(version.GetText(), "bad");
  EXPECT_FALSE(version.IsParsed());
  EXPECT_EQ(version.GetMajor(), 0u);
}

TEST(LDFNodeAttributes, DefaultsAndOneToOneLink) {
  CLDFNodeAttributesLIN1x defaults;
  // The defaults are NAD 0xFF for both fields and a protocol "0.0" that does count as parsed,
  // unlike a default-constructed CLDFVersion.
  EXPECT_EQ(defaults.GetConfiguredNAD(), 0xFF);
  EXPECT_EQ(defaults.GetInitialNAD(), 0xFF);
  EXPECT_EQ(defaults.GetLINProtocol().GetText(), "0.0");
  EXPECT_TRUE(defaults.GetLINProtocol().IsParsed());

  // A null attributes pointer leaves the node without attributes until the constructor on the next
  // line attaches them from the attributes side.
  auto node = std::make_unique<CLDFSingleSlaveNode>("S", nullptr);
  auto first = std::make_unique<CLDFNodeAttributesLIN2x>(kLDFNodeAttributesLIN2x, node.get(), CLDFVersion("2.1"), 5,
                                                         CLDFProductId(1, 2, 3), nullptr);
  EXPECT_EQ(node->GetNodeAttributes(), first.get());
  // Timing not given to the constructor takes these values: P2Min 50 and NAsTimeout 1000.
  EXPECT_EQ(first->GetP2Min(), 50.0);
  EXPECT_EQ(first->GetNAsTimeout(), 1000.0);
  EXPECT_EQ(first->GetInitialNAD(), 5);

  CLDFNodeAttributesLIN21 second;
  // The link is one-to-one. Setting new attributes on the node clears the back pointer of the
  // previous ones, and the call still returns true.
  EXPECT_TRUE(node->SetNodeAttributes(&second));
  EXPECT_EQ(first->GetNode(), nullptr);
  EXPECT_EQ(second.GetNode(), node.get());

  // Attaching attributes of another node takes them away from it.
  CLDFSingleSlaveNode other("T", nullptr);
  EXPECT_TRUE(second.SetNode(&other));
  // The move leaves the first node with no attributes rather than a shared pointer.
  EXPECT_EQ(node->GetNodeAttributes(), nullptr);
  EXPECT_EQ(other.GetNodeAttributes(), &second);

  node->SetNodeAttributes(first.get());
  // Destroying the node clears the back pointer in its attributes.
  node.reset();
  EXPECT_EQ(first->GetNode(), nullptr);
  // Passing attributes to the node constructor links both sides. Destroying the attributes then
  // clears the node's pointer.
  CLDFSingleSlaveNode third("U", first.get());
  first.reset();
  EXPECT_EQ(third.GetNodeAttributes(), nullptr);
}

TEST(LDFNodeAttributes, FaultStateAndResponseErrorSignals) {
  auto signal = std::make_unique<CLDFStandardScalarSignal>("E", 1, 0, nullptr, nullptr);
  CLDFNodeAttributesLIN2x attributes(kLDFNodeAttributesLIN2x);
  // Null is the one input rejected with false. Re-adding a listed signal returns true but keeps a
  // single entry.
  EXPECT_FALSE(attributes.AddFaultStateSignal(nullptr));
  EXPECT_TRUE(attributes.AddFaultStateSignal(signal.get()));
  EXPECT_TRUE(attributes.AddFaultStateSignal(signal.get()));
  EXPECT_EQ(attributes.GetFaultStateSignals().size(), 1u);
  // The signal keeps the reverse set of attributes that use it for fault state.
  EXPECT_TRUE(signal->GetFaultStateUsers().Contains(&attributes));
  CLDFStandardScalarSignal unlisted("F", 1, 0, nullptr, nullptr);
  // Removing a signal that is not listed still returns true and changes nothing.
  EXPECT_TRUE(attributes.RemoveFaultStateSignal(&unlisted));
  EXPECT_EQ(attributes.GetFaultStateSignals().size(), 1u);

  // The response-error link is a single slot, and the signal tracks its users.
  EXPECT_TRUE(attributes.SetResponseErrorSignal(signal.get()));
  EXPECT_TRUE(signal->GetResponseErrorUsers().Contains(&attributes));
  // Linking from the signal side replaces the slot and takes the attributes out of the old
  // signal's user set.
  EXPECT_TRUE(unlisted.AddResponseErrorUser(&attributes));
  EXPECT_EQ(attributes.GetResponseErrorSignal(), &unlisted);
  EXPECT_TRUE(signal->GetResponseErrorUsers().empty());
  attributes.SetResponseErrorSignal(signal.get());

  // Destroying the signal clears both the response-error slot and its fault-state entry.
  signal.reset();
  EXPECT_EQ(attributes.GetResponseErrorSignal(), nullptr);
  EXPECT_TRUE(attributes.GetFaultStateSignals().empty());
}

TEST(LDFNodeAttributes, ConfigurableFramesOfBothForms) {
  auto frame = std::make_unique<CLDFUnconditionalFrame>("F", 1, nullptr, 2);
  CLDFNodeAttributesLIN20 lin20;
  // In the LIN 2.0 form, entries pair a frame with a message id. Ids 1, 2, 1 give two entries,
  // because an existing pair is not added again, and the entries keep insertion order.
  EXPECT_FALSE(lin20.AddConfigurableFrame(nullptr, 1));
  EXPECT_TRUE(lin20.AddConfigurableFrame(frame.get(), 1));
  EXPECT_TRUE(lin20.AddConfigurableFrame(frame.get(), 2));
  EXPECT_TRUE(lin20.AddConfigurableFrame(frame.get(), 1));
  ASSERT_EQ(lin20.GetConfigurableFrames().size(), 2u);
  EXPECT_EQ(lin20.GetConfigurableFrames()[1]->GetMessageId(), 2);
  // Each entry records the attributes that own it.
  EXPECT_EQ(lin20.GetConfigurableFrames()[1]->GetOwner(), &lin20);
  EXPECT_TRUE(frame->GetConfigurableIn().Contains(&lin20));
  // Removing by frame drops every entry naming that frame, here both ids, and clears the frame's
  // back set.
  EXPECT_TRUE(lin20.RemoveConfigurableFrame(frame.get()));
  EXPECT_TRUE(lin20.GetConfigurableFrames().empty());
  EXPECT_FALSE(frame->GetConfigurableIn().Contains(&lin20));

  CLDFNodeAttributesLIN21 lin21;
  // The LIN 2.1 form has no message id, so a repeated frame yields one entry.
  EXPECT_TRUE(lin21.AddConfigurableFrame(frame.get()));
  EXPECT_TRUE(lin21.AddConfigurableFrame(frame.get()));
  EXPECT_EQ(lin21.GetConfigurableFrames().size(), 1u);

  // Deleting a listed frame deletes the entries that name it.
  lin20.AddConfigurableFrame(frame.get(), 7);
  // The frame's destructor empties both forms at once, including the id-7 entry added above.
  frame.reset();
  EXPECT_TRUE(lin20.GetConfigurableFrames().empty());
  EXPECT_TRUE(lin21.GetConfigurableFrames().empty());

  // Deleting the attributes takes them out of the frame's set.
  CLDFUnconditionalFrame kept("G", 2, nullptr, 1);
  {
    // The attributes' destructor, at the end of this scope, removes them from the frame's
    // ConfigurableIn set.
    CLDFNodeAttributesLIN21 temporary;
    temporary.AddConfigurableFrame(&kept);
    EXPECT_EQ(kept.GetConfigurableIn().size(), 1u);
  }
  EXPECT_TRUE(kept.GetConfigurableIn().empty());
}

TEST(LDFCompositeNodes, LogicalAssignmentsAndConfigurations) {
  CLDFCompositeSlaveNode composite("K", nullptr);
  auto logical = std::make_unique<CLDFLogicalSlaveNode>("L", nullptr);
  auto configuration = std::make_unique<CLDFNodeConfiguration>("G");
  // An assignment pairs a logical node with a configuration. A null logical node is refused; a
  // repeated pair is stored once.
  EXPECT_FALSE(composite.AddLogicalNode(nullptr, configuration.get()));
  EXPECT_TRUE(composite.AddLogicalNode(logical.get(), configuration.get()));
  EXPECT_TRUE(composite.AddLogicalNode(logical.get(), configuration.get()));
  // One add updates three places: the composite's configurations, the configuration's composite
  // set and the logical node's own assignment list.
  EXPECT_TRUE(composite.GetConfigurations().Contains(configuration.get()));
  EXPECT_TRUE(configuration->GetCompositeNodes().Contains(&composite));
  EXPECT_EQ(logical->GetCompositeAssignments().size(), 1u);
  CLDFOrderedSet<CLDFLogicalSlaveNode*> logicals;
  // The output set receives the logical nodes assigned under the given configuration.
  composite.GetLogicalNodes(configuration.get(), logicals);
  EXPECT_EQ(logicals.size(), 1u);

  // Removing a configuration drops every assignment made under it, on the composite, the logical
  // node and the configuration.
  EXPECT_TRUE(composite.RemoveConfiguration(configuration.get()));
  EXPECT_TRUE(logical->GetCompositeAssignments().empty());
  EXPECT_TRUE(composite.GetLogicalAssignments().empty());
  EXPECT_TRUE(configuration->GetCompositeNodes().empty());

  // Destroying either side of an assignment leaves the other clean.
  composite.AddLogicalNode(logical.get(), configuration.get());
  // The logical node's destructor removes its assignments from the composite.
  logical.reset();
  EXPECT_TRUE(composite.GetLogicalAssignments().empty());
  // The configuration's destructor removes it from the composite's configuration set.
  configuration.reset();
  EXPECT_TRUE(composite.GetConfigurations().empty());
}

TEST(LDFSignals, PublisherAndSubscribersBothSides) {
  CLDFMasterNode master("M", 5.0, 0.1);
  auto slave = std::make_unique<CLDFSingleSlaveNode>("S", nullptr);
  // Giving the master to the signal constructor registers the signal in the master's published
  // set.
  auto signal = std::make_unique<CLDFStandardScalarSignal>("X", 8, 3, &master, nullptr);
  EXPECT_TRUE(master.GetPublishedSignals().Contains(signal.get()));
  // A signal has one publisher, so publishing it from the slave moves it out of the master's set.
  EXPECT_TRUE(slave->AddPublishedSignal(signal.get()));
  EXPECT_EQ(signal->GetPublisher(), slave.get());
  EXPECT_FALSE(master.GetPublishedSignals().Contains(signal.get()));
  // A subscription made from the signal side appears in the node's subscribed set.
  EXPECT_TRUE(signal->AddSubscriber(&master));
  EXPECT_TRUE(master.GetSubscribedSignals().Contains(signal.get()));
  // Destroying the publisher nulls the signal's publisher pointer. Destroying the signal removes
  // it from its subscriber's set.
  slave.reset();
  EXPECT_EQ(signal->GetPublisher(), nullptr);
  signal.reset();
  EXPECT_TRUE(master.GetSubscribedSignals().empty());
}

TEST(LDFSignals, ValueTexts) {
  // The preset text shows that success overwrites the output. The same variable is reused at the
  // end to show that a failure without an encoding leaves it alone.
  std::string text = "unchanged";
  CLDFStandardScalarSignal plain("P", 16, 0, nullptr, nullptr);
  // With no representation, the raw value is printed in decimal.
  EXPECT_TRUE(plain.GetValueText(300, text));
  EXPECT_EQ(text, "300");

  auto* logical = new CLDFSignalEncodingEntry_LogicalValue(3, "On");
  // Arguments are minimum 0, maximum 200, scale 0.5, offset -40 and unit. Raw 100 gives 100*0.5-40
  // = 10, printed "10 degC". Raw 1 gives -39.5, printed with no unit when the unit is empty. Raw
  // 201 is above the maximum, so it is invalid.
  auto* physical = new CLDFSignalEncodingEntry_PhysicalValue(0, 200, 0.5, -40, "degC");
  auto* bare = new CLDFSignalEncodingEntry_PhysicalValue(0, 200, 0.5, -40, "");
  CLDFSignalEncoding on("On", {logical});
  CLDFSignalEncoding temperature("T", {physical});
  CLDFSignalEncoding bare_temperature("B", {bare});
  // Raw 0 matches the logical entry and prints "zero". Raw 1 has no logical match, so it goes to
  // the physical entry: 1*1+0 prints "1".
  CLDFSignalEncoding mixed("Mixed", {new CLDFSignalEncodingEntry_LogicalValue(0, "zero"),
                                     new CLDFSignalEncodingEntry_PhysicalValue(0, 255, 1, 0, "")});
  // BCD reads each hex nibble as a decimal digit. 0x1234 gives "1234", 0x0905 drops the leading
  // zero to give "905", and the nibble A in 0x1A makes the value invalid.
  CLDFSignalEncoding bcd("BCD", {new CLDFSignalEncodingEntry_BCDValue()});
  // ASCII prints 0x41 as "A" and passes 0xE9 through as a single byte. It shows 0x07 and 0x85 as
  // ".", and anything above 0xFF is invalid.
  CLDFSignalEncoding ascii("ASCII", {new CLDFSignalEncodingEntry_ASCIIValue()});
  // An encoding with no entries makes every raw value invalid.
  CLDFSignalEncoding empty("Empty");
  struct Case {
    CLDFSignalEncoding* encoding;
    uint16_t raw;
    bool ok;
    std::string text;
  };
  const std::vector<Case> cases = {
      {&on, 3, true, "On"},         {&on, 4, false, "#INV#"},          {&temperature, 100, true, "10 degC"},
      {&temperature, 201, false, "#INV#"}, {&bare_temperature, 1, true, "-39.5"}, {&mixed, 0, true, "zero"},
      {&mixed, 1, true, "1"},       {&bcd, 0, true, "0"},              {&bcd, 0x99, true, "99"},
      {&bcd, 0x1234, true, "1234"}, {&bcd, 0x0905, true, "905"},       {&bcd, 0x1A, false, "#INV#"},
      {&ascii, 0x41, true, "A"},    {&ascii, 0xE9, true, "\xE9"},      {&ascii, 0x07, true, "."},
      {&ascii, 0x85, true, "."},    {&ascii, 0x100, false, "#INV#"},   {&empty, 1, false, "#INV#"},
  };
  for (const Case& c : cases) {
    // A fresh representation per case attaches to the signal through the signal constructor.
    CLDFSignalRepresentation representation(c.encoding);
    CLDFStandardScalarSignal signal("S", 16, 0, nullptr, &representation);
    std::string out;
    // Each failing case still writes "#INV#", unlike the case with a deleted encoding further
    // down.
    EXPECT_EQ(signal.GetValueText(c.raw, out), c.ok) << c.encoding->GetName() << " " << c.raw;
    EXPECT_EQ(out, c.text) << c.encoding->GetName() << " " << c.raw;
  }

  // Deleting an encoding leaves its representations without one: no text, output unchanged.
  auto* doomed = new CLDFSignalEncoding("D", {new CLDFSignalEncodingEntry_BCDValue()});
  CLDFSignalRepresentation representation(doomed);
  CLDFStandardScalarSignal signal("S", 8, 0, nullptr, &representation);
  // The encoding's destructor clears the pointer in each representation that uses it.
  delete doomed;
  EXPECT_EQ(representation.GetEncoding(), nullptr);
  EXPECT_FALSE(signal.GetValueText(1, text));
  EXPECT_EQ(text, "300");
}

TEST(LDFSignals, DiagnosticNamesAndEntryHelpers) {
  // The predicates match names starting with "MasterReq" or "SlaveResp", case-sensitively.
  // "Master" is too short and "masterReqB0" has the wrong case.
  EXPECT_TRUE(CLDFDiagnosticSignal("MasterReqB3", 8, 0, nullptr).IsMasterReq());
  EXPECT_TRUE(CLDFDiagnosticSignal("SlaveResp", 8, 0, nullptr).IsSlaveResp());
  const CLDFDiagnosticSignal master("Master", 8, 0, nullptr);
  EXPECT_FALSE(master.IsMasterReq());
  EXPECT_FALSE(master.IsSlaveResp());
  EXPECT_FALSE(CLDFDiagnosticSignal("masterReqB0", 8, 0, nullptr).IsMasterReq());

  double value = 1;
  // The helpers zero their output on failure. Raw 3 lies outside the range 1..2, nibble A is not
  // decimal and 256 does not fit a character, so the presets 1, 5 and 'x' all become zero.
  EXPECT_FALSE(CLDFSignalEncodingEntry_PhysicalValue(1, 2, 1, 0, "").GetPhysicalValue(3, value));
  EXPECT_EQ(value, 0.0);
  uint32_t decimal = 5;
  EXPECT_FALSE(CLDFSignalEncodingEntry_BCDValue().GetDecimalValue(0xA0, decimal));
  EXPECT_EQ(decimal, 0u);
  char character = 'x';
  EXPECT_FALSE(CLDFSignalEncodingEntry_ASCIIValue().GetCharacter(256, character));
  EXPECT_EQ(character, 0);
}

TEST(LDFSignals, RepresentationsGroupsAndEncodingEntries) {
  CLDFSignalEncoding encoding("E");
  CLDFSignalRepresentation first(&encoding);
  CLDFSignalRepresentation second(&encoding);
  CLDFStandardScalarSignal signal("S", 8, 0, nullptr, &first);
  // A signal belongs to one representation, so adding it to the second one removes it from the
  // first.
  EXPECT_TRUE(second.AddSignal(&signal));
  EXPECT_FALSE(first.GetSignals().Contains(&signal));
  EXPECT_EQ(signal.GetRepresentation(), &second);
  // Both representations stay registered with the shared encoding.
  EXPECT_EQ(encoding.GetRepresentations().size(), 2u);

  auto group = std::make_unique<CLDFSignalGroup>("G", 16);
  // Group entries pair a signal with a bit offset. The same signal at offsets 0 and 8 gives two
  // entries.
  EXPECT_TRUE(group->AddSignal(&signal, 0));
  EXPECT_TRUE(group->AddSignal(&signal, 8));
  EXPECT_EQ(group->GetEntries().size(), 2u);
  // Removing by signal drops all of that signal's entries and the signal's back link.
  EXPECT_TRUE(group->RemoveSignal(&signal));
  EXPECT_TRUE(group->GetEntries().empty());
  EXPECT_TRUE(signal.GetSignalGroups().empty());
  group->AddSignal(&signal, 0);
  // The group's destructor clears the signal's group set.
  group.reset();
  EXPECT_TRUE(signal.GetSignalGroups().empty());

  // An entry moves between encodings; a removed entry belongs to the caller.
  auto* entry = new CLDFSignalEncodingEntry_ASCIIValue();
  CLDFSignalEncoding other("O", {entry});
  // Adding an entry that belongs to another encoding moves it and repoints its back link.
  EXPECT_TRUE(encoding.AddEntry(entry));
  EXPECT_FALSE(other.HasEntry(entry));
  EXPECT_EQ(entry->GetEncoding(), &encoding);
  EXPECT_TRUE(encoding.RemoveEntry(entry));
  // After removal the entry has no encoding, so the unique_ptr on the next line may own it.
  EXPECT_EQ(entry->GetEncoding(), nullptr);
  std::unique_ptr<CLDFSignalEncodingEntry> owned(entry);
  // Ownership goes back to the encoding before the direct delete below.
  encoding.AddEntry(owned.release());
  // Deleting an entry directly takes it out of its encoding.
  delete entry;
  EXPECT_TRUE(encoding.GetEntries().empty());
}

TEST(LDFFrames, SignalsSporadicAndEventTriggeredFrames) {
  auto signal = std::make_unique<CLDFStandardScalarSignal>("S", 8, 0, nullptr, nullptr);
  CLDFMasterNode master("M", 5, 0);
  signal->AddSubscriber(&master);
  auto frame = std::make_unique<CLDFUnconditionalFrame>("U", 1, nullptr, 1);
  // Frame signals are signal and bit-offset pairs, so one signal at offsets 0 and 8 gives two
  // entries.
  EXPECT_TRUE(frame->AddSignal(signal.get(), 0));
  EXPECT_TRUE(frame->AddSignal(signal.get(), 8));
  EXPECT_EQ(frame->GetSignals().size(), 2u);
  CLDFOrderedSet<CLDFNode*> subscribers;
  // The subscribers of the frame's signals are collected into the output set.
  frame->GetSubscribers(subscribers);
  EXPECT_TRUE(subscribers.Contains(&master));
  // The signal's destructor removes all of its entries from the frame.
  signal.reset();
  EXPECT_TRUE(frame->GetSignals().empty());

  CLDFSporadicFrame sporadic("SF");
  EXPECT_TRUE(sporadic.AddFrame(frame.get()));
  // A sporadic frame keeps a set of frames, so a repeated add is ignored.
  EXPECT_TRUE(sporadic.AddFrame(frame.get()));
  EXPECT_EQ(sporadic.GetFrames().size(), 1u);
  EXPECT_TRUE(frame->GetSporadicFrames().Contains(&sporadic));
  // Removal from the frame side clears both directions.
  EXPECT_TRUE(frame->RemoveSporadicFrame(&sporadic));
  EXPECT_TRUE(sporadic.GetFrames().empty());
  EXPECT_TRUE(frame->GetSporadicFrames().empty());

  auto table = std::make_unique<CLDFScheduleTable>("T");
  // The constructor registers the event-triggered frame with its collision-resolving table and
  // with each listed frame.
  CLDFEventTriggeredFrame event("E", table.get(), 6, {frame.get()});
  EXPECT_TRUE(table->GetEventTriggeredFrames().Contains(&event));
  EXPECT_TRUE(frame->GetEventTriggeredFrames().Contains(&event));
  // The table's destructor nulls the frame's table pointer, and the frame's destructor empties
  // both the event-triggered and the sporadic lists.
  table.reset();
  EXPECT_EQ(event.GetCollisionResolvingTable(), nullptr);
  sporadic.AddFrame(frame.get());
  frame.reset();
  EXPECT_TRUE(event.GetFrames().empty());
  EXPECT_TRUE(sporadic.GetFrames().empty());
}

TEST(LDFFrames, DiagnosticFrameLength) {
  std::vector<std::unique_ptr<CLDFDiagnosticSignal>> bytes;
  CLDFDiagnosticFrame full("MasterReq", 0x3C);
  for (uint16_t i = 0; i < 8; ++i) {
    // The names run "B0" to "B7", each 8 bits wide at offsets 0, 8, …, 56.
    bytes.push_back(std::make_unique<CLDFDiagnosticSignal>(std::string({'B', static_cast<char>('0' + i)}), 8, 0, nullptr));
    full.AddSignal(bytes.back().get(), static_cast<uint16_t>(i * 8));
  }
  // The length is the byte count covering the highest end bit: 56+8 = 64 bits gives 8 bytes.
  EXPECT_EQ(full.CalculateLength(), 8);
  EXPECT_TRUE(full.IsMasterReq());
  EXPECT_FALSE(full.IsSlaveResp());

  CLDFDiagnosticSignal twelve("W", 12, 0, nullptr);
  CLDFDiagnosticSignal seventeen("V", 17, 0, nullptr);
  CLDFDiagnosticSignal wide("Wide", 0xFFFF, 0, nullptr);
  struct Case {
    CLDFDiagnosticSignal* signal;
    uint16_t offset;
    uint16_t length;
  };
  // End bits are computed in 32 bits: 0xFFFF + 0xFFFF must not wrap to a short frame.
  const Case cases[] = {{&twelve, 0, 2}, {&twelve, 4, 2}, {&seventeen, 0, 3}, {&wide, 0xFFFF, 16384}};
  // End bits divided by 8 and rounded up: 12 bits at 0 gives 2, 12 at 4 ends at 16 and gives 2,
  // and 17 bits gives 3. 0xFFFF+0xFFFF = 131070 bits gives 16384.
  for (const Case& c : cases) {
    CLDFDiagnosticFrame frame("D", 0x3D);
    // A frame with no signals has length 0.
    EXPECT_EQ(frame.CalculateLength(), 0);
    frame.AddSignal(c.signal, c.offset);
    EXPECT_EQ(frame.CalculateLength(), c.length) << c.signal->GetName();
  }
  // Only the full "SlaveResp" prefix counts, so "Slave" does not.
  EXPECT_FALSE(CLDFDiagnosticFrame("Slave", 0).IsSlaveResp());
}

TEST(LDFScheduleTables, FrameCommandsAndOverrides) {
  auto frame = std::make_unique<CLDFUnconditionalFrame>("F", 1, nullptr, 2);
  CLDFStandardScalarSignal scalar("S", 8, 7, nullptr, nullptr);
  CLDFStandardArraySignal array("A", 16, {1, 2}, nullptr, nullptr);
  CLDFScheduleTableFrameCommand command(10.0, frame.get());
  // The command's name is taken from its frame.
  EXPECT_EQ(command.GetName(), "F");
  EXPECT_TRUE(frame->GetFrameCommands().Contains(&command));

  // The setter returns false for an array initializer on a scalar signal, for a null signal and
  // for a null initializer.
  EXPECT_FALSE(command.SetSignalInitializer(&scalar, new CLDFArraySignalInitializer({1})));
  EXPECT_FALSE(command.SetSignalInitializer(nullptr, new CLDFScalarSignalInitializer(1)));
  EXPECT_FALSE(command.SetSignalInitializer(&scalar, nullptr));
  EXPECT_TRUE(command.SetSignalInitializer(&scalar, new CLDFScalarSignalInitializer(1)));
  // A second override for the same signal replaces the first, so one entry remains, holding 2.
  EXPECT_TRUE(command.SetSignalInitializer(&scalar, new CLDFScalarSignalInitializer(2)));
  ASSERT_EQ(command.GetSignalInitializers().size(), 1u);
  auto* override_value = dynamic_cast<CLDFScalarSignalInitializer*>(command.GetSignalInitializer(&scalar, false));
  ASSERT_NE(override_value, nullptr);
  EXPECT_EQ(override_value->GetValue(), 2);
  // With false only an override is returned. With true it falls back to the signal's own
  // initializer, which for this array signal is the signal object itself.
  EXPECT_EQ(command.GetSignalInitializer(&array, false), nullptr);
  EXPECT_EQ(command.GetSignalInitializer(&array, true), static_cast<CLDFSignalInitializer*>(&array));
  EXPECT_TRUE(command.SetSignalInitializer(&array, new CLDFArraySignalInitializer({3, 4})));
  // Setting an override registers the command in the signal's frame-command set.
  EXPECT_TRUE(scalar.GetFrameCommands().Contains(&command));

  frame.reset();
  // Once the frame is destroyed, the name falls back to a fixed marker.
  EXPECT_EQ(command.GetName(), "?NO_FRAME?");
  {
    CLDFStandardScalarSignal temporary("T", 8, 0, nullptr, nullptr);
    command.SetSignalInitializer(&temporary, new CLDFScalarSignalInitializer(1));
    EXPECT_EQ(command.GetSignalInitializers().size(), 3u);
  }
  // The temporary signal's destructor removes its override: 3 entries drop to 2.
  EXPECT_EQ(command.GetSignalInitializers().size(), 2u);
}

TEST(LDFScheduleTables, CommandsMoveBetweenTables) {
  auto a = std::make_unique<CLDFScheduleTable>("A");
  CLDFScheduleTable b("B");
  auto* command = new CLDFScheduleTableSpecialCommand_FreeFormat(5.0);
  EXPECT_TRUE(a->AddCommand(command));
  // A repeated add of the same command is a no-op that still returns true.
  EXPECT_TRUE(a->AddCommand(command));
  EXPECT_EQ(a->GetCommands().size(), 1u);
  // A command lives in one table, so adding it to b takes it out of a.
  EXPECT_TRUE(b.AddCommand(command));
  EXPECT_FALSE(a->HasCommand(command));
  EXPECT_EQ(command->GetScheduleTable(), &b);
  a.reset();  // does not delete the command that moved
  EXPECT_TRUE(b.HasCommand(command));
  // Removal clears the command's table pointer, leaving the command to the caller, which deletes
  // it.
  EXPECT_TRUE(b.RemoveCommand(command));
  EXPECT_EQ(command->GetScheduleTable(), nullptr);
  delete command;
}

TEST(LDFScheduleTables, SpecialCommandsAndTheirTargets) {
  const uint8_t three[] = {1, 2, 3};
  const uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  CLDFScheduleTableSpecialCommand_FreeFormat free_format(1.0, three, 3);
  // Free-format data is 8 bytes, padded with zeros past the 3 given.
  EXPECT_EQ(free_format.GetData(), (std::array<uint8_t, 8>{1, 2, 3, 0, 0, 0, 0, 0}));
  // Index 8 is outside the 8 bytes and changes nothing; index 7 is set.
  free_format.SetData(8, 9);
  free_format.SetData(7, 9);
  EXPECT_EQ(free_format.GetData()[7], 9);
  CLDFScheduleTableSpecialCommand_DataDump dump(1.0, nullptr, seven, 7);
  // Data dump keeps 5 bytes and drops the last 2 of the 7 given.
  EXPECT_EQ(dump.GetData(), (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
  EXPECT_EQ(dump.GetName(), "DataDump");

  auto node = std::make_unique<CLDFSingleSlaveNode>("S", nullptr);
  auto frame = std::make_unique<CLDFUnconditionalFrame>("F", 1, nullptr, 1);
  CLDFScheduleTableSpecialCommand_AssignNAD21 assign(1.0, node.get());
  CLDFScheduleTableSpecialCommand_AssignFrameId assign_id(1.0, node.get(), frame.get());
  // Each node command registers in the target's special-command set, and AssignFrameId also
  // registers in its frame's.
  EXPECT_EQ(node->GetSpecialCommands().size(), 2u);
  EXPECT_TRUE(frame->GetSpecialCommands().Contains(&assign_id));
  // The node's destructor nulls the target of both commands and empties the referenced nodes.
  node.reset();
  EXPECT_EQ(assign.GetTargetNode(), nullptr);
  EXPECT_EQ(assign_id.GetTargetNode(), nullptr);
  EXPECT_TRUE(assign.GetReferencedNodes().empty());
  frame.reset();
  EXPECT_EQ(assign_id.GetFrame(), nullptr);

  CLDFSingleSlaveNode kept("K", nullptr);
  {
    CLDFScheduleTableSpecialCommand_SaveConfiguration save(1.0, &kept);
    EXPECT_EQ(kept.GetSpecialCommands().size(), 1u);
  }
  // The command's destructor, at the end of the scope, removes it from the node's set.
  EXPECT_TRUE(kept.GetSpecialCommands().empty());

  CLDFScheduleTableSpecialCommand_ConditionalChangeNAD change(1.0, 1, 2, 3, 4, 5, 6);
  // Per the getters, the fifth argument is the invert value and the sixth the new NAD.
  EXPECT_EQ(change.GetNewNAD(), 6);
  EXPECT_EQ(change.GetInvert(), 5);
  EXPECT_EQ(CLDFScheduleTableSpecialCommand_AssignNAD20(1.0, 1, 2, 3, 4).GetKind(), kLDFCommandAssignNAD20);
  EXPECT_EQ(CLDFScheduleTableSpecialCommand_AssignNAD21(1.0, nullptr).GetKind(), kLDFCommandAssignNAD21);
}

}  // namespace
