// The reader's builders and resolution passes: every message with its code, whether the parse
// goes on after it, and the null result after any counted error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lin/ldf/description_file.h"
#include "lin/ldf/parser_interface.h"
#include "tests/lin/ldf/ldf_reader_support.h"

namespace {

using ldf_test::Errors;
using ldf_test::ParseText;
using ldf_test::RecordingRoot;
using ldf_test::Report;

// A small valid file that the cases add to.
const char* const kBase =
    "LIN_description_file;\n"
    "Nodes { Master: Ma, 5 ms, 0 ms; Slaves: Sl; }\n"
    "Signals { Aa: 8, 0, Ma, Sl; Ar: 16, {1, 2}, Sl, Ma; }\n"
    "Diagnostic_signals { MasterReqB0: 8, 0; }\n"
    "Frames { Fr: 1, Ma, 2 { Aa, 0; } }\n";

// One table row: the name labels failures, the text is appended to kBase with a trailing newline,
// and the reports must arrive in exactly this order. An empty report list also means the parse
// must return a model; see the check in BuilderAndPassMessages.
struct MessageCase {
  const char* name;
  std::string text;  // added to kBase
  std::vector<Report> reports;
};

// Builds the fixed cases, then appends fourteen generated ones: seven node-command templates, each
// tried with two nodes. When a case name says a pass "stops", only the first bad item of that pass
// is expected. Later items in the same pass add nothing, as with Yy after Xx. Passes that come
// later still run and report.
std::vector<MessageCase> MessageCases() {
  // In "diagnostic frame of exactly 8 bytes", the 8-bit MasterReqB0 at offset 56 ends at bit 63,
  // which is the last bit of the 64-bit frame, so no report is expected. At offset 57 it would end
  // at bit 64, which gives the code 3 size report in the case before it.
  std::vector<MessageCase> cases = {
      {"speed twice", "LIN_speed = 19.2 kbps; LIN_speed = 19 kbps;",
       Errors({{4, "Trying to set LIN speed multiple times."}})},
      {"protocol version twice", "LIN_protocol_version = \"2.1\"; LIN_protocol_version = 2.1A;",
       Errors({{4, "Trying to set protocol version multiple times."}})},
      {"language version twice", "LIN_language_version = 2.1; LIN_language_version = \"2.1\";",
       Errors({{4, "Trying to set language version multiple times."}})},
      {"channel twice", "Channel_name = \"a\"; Channel_name = \"b\";",
       Errors({{4, "Trying to set channel name multiple times."}})},
      {"second nodes section", "Nodes { Master: M2, 1 ms, 0 ms; Slaves: Tt; }",
       Errors({{4, "Master node defined multiple times."},
               {4, "Trying to define participating slaves nodes multiple times."}})},
      {"second attribute block", "Node_attributes { Sl { configured_NAD = 1; } Sl { configured_NAD = 2; } }",
       Errors({{4, "Node attributes for node 'Sl' defined multiple times."},
               {4, "Trying to set configured NAD in node attributes 'Sl' multiple times."}})},
      {"every attribute twice",
       "Node_attributes { Sl { LIN_protocol = \"2.1\"; LIN_protocol = \"2.1\"; configured_NAD = 1; configured_NAD = 1;"
       " initial_NAD = 1; initial_NAD = 1; product_id = 1, 2; product_id = 1, 2, 3; response_error = Aa;"
       " response_error = Aa; fault_state_signals = Aa; fault_state_signals = Aa; P2_min = 1 ms; P2_min = 1 ms;"
       " ST_min = 1 ms; ST_min = 1 ms; N_As_timeout = 1 ms; N_As_timeout = 1 ms; N_Cr_timeout = 1 ms;"
       " N_Cr_timeout = 1 ms; } }",
       Errors({{4, "Trying to set LIN protocol version in node attributes 'Sl' multiple times."},
               {4, "Trying to set configured NAD in node attributes 'Sl' multiple times."},
               {4, "Trying to set initial NAD in node attributes 'Sl' multiple times."},
               {4, "Trying to set product-ID in node attributes 'Sl' multiple times."},
               {4, "Trying to set response error signal in node attributes 'Sl' multiple times."},
               {4, "Trying to set fault state signals in node attributes 'Sl' multiple times."},
               {4, "Trying to set P2 min value in node attributes 'Sl' multiple times."},
               {4, "Trying to set ST min value in node attributes 'Sl' multiple times."},
               {4, "Trying to set NAs value in node attributes 'Sl' multiple times."},
               {4, "Trying to set NCr value in node attributes 'Sl' multiple times."}})},
      {"LIN 2.x setters on a LIN 1.x block",
       "Node_attributes { Sl { LIN_protocol = \"1.3\"; } Sl { product_id = 1, 2; P2_min = 1 ms; ST_min = 1 ms;"
       " N_As_timeout = 1 ms; N_Cr_timeout = 1 ms; } }",
       Errors({{4, "Node attributes for node 'Sl' defined multiple times."},
               {3, "Node attribute object does not match expected type."},
               {3, "Node attribute object does not match expected type."},
               {3, "Node attribute object does not match expected type."},
               {3, "Node attribute object does not match expected type."},
               {3, "Node attribute object does not match expected type."}})},
      {"response error on a LIN 1.x block",
       "Node_attributes { Sl { configured_NAD = 1; } Sl { response_error = Aa; } }",
       Errors({{4, "Node attributes for node 'Sl' defined multiple times."},
               {3, "Node attribute object 'Sl' does not match expected type."}})},
      {"mixed configurable frame forms",
       "Node_attributes { Sl { configurable_frames { Fr = 1; } configurable_frames { Fr; } } }",
       Errors({{4, "Mixing LIN 2.0 and 2.1 configurable frames definitions is not allowed."},
               {4, "Trying to define configurable frames in node attributes 'Sl' multiple times."},
               {3, "Node attribute object 'Sl' does not match expected type."}})},
      {"configurable frames twice", "Node_attributes { Sl { configurable_frames { Fr; } configurable_frames { Fr; } } }",
       Errors({{4, "Trying to define configurable frames in node attributes 'Sl' multiple times."}})},
      {"attributes of an unknown node", "Node_attributes { Xx { configured_NAD = 1; } }",
       Errors({{4, "Node attributes defined for a non-existent node 'Xx'."}})},
      {"attributes of the master", "Node_attributes { Ma { configured_NAD = 1; } }",
       Errors({{4, "Node attributes defined for node 'Ma' which is not a slave node."}})},
      {"unknown response error and fault state signals",
       "Node_attributes { Sl { response_error = Qq; fault_state_signals = Aa, Qq; } }",
       Errors({{4, "Trying to set response error signal in node attributes 'Sl' to an unknown signal 'Qq'."},
               {4, "Trying to set a fault state signal in node attributes 'Sl' to an unknown signal 'Qq'."}})},
      {"unknown configurable frame", "Node_attributes { Sl { configurable_frames { Qq; Fr; } } }",
       Errors({{4, "Trying to set configurable frames in node attributes 'Sl' to an unknown frame 'Qq'."}})},
      {"configuration twice", "composite { configuration Cf { Ko { Lo } } configuration Cf { Ko { L2 } } }",
       Errors({{4, "A node configuration 'Cf' already exists."}})},
      {"master as composite node", "composite { configuration Cf { Ma { Lo } } }",
       Errors({{3, "Node 'Ma' exists but is not a composite slave node as it would be required for node "
                   "configurations."}})},
      {"master as logical node", "composite { configuration Cf { Ko { Ma } } }",
       Errors({{3, "Node 'Ma' exists but is not a logical slave node as it would be required for node "
                   "configurations."}})},
      {"signal twice", "Signals { Aa: 8, 0, Ma; }", Errors({{3, "Can't append signal 'Aa' to LDF."}})},
      {"diagnostic signal with an array", "Diagnostic_signals { Dg: 8, {1, 2}; }",
       Errors({{4, "Diagnostic signal 'Dg' needs scalar initialization value."}})},
      {"diagnostic signal named like a signal", "Diagnostic_signals { Aa: 8, 0; }",
       Errors({{3, "Can't append diagnostic signal object to LDF."}})},
      {"unknown publisher stops the pass", "Signals { Bb: 8, 0, Xx; Cc: 8, 0, Yy; }",
       Errors({{4, "Unknown publisher node 'Xx' for signal 'Bb'."}})},
      {"unknown subscriber", "Signals { Bb: 8, 0, Ma, Sl, Xx; }",
       Errors({{4, "Unknown subscriber node 'Xx' for signal 'Bb'."}})},
      {"group twice", "Signal_groups { Gg: 8 { Aa, 0; } Gg: 8 { Qq, 0; } }",
       Errors({{4, "Signal group 'Gg' defined multiple times."}})},
      {"unknown group member", "Signal_groups { Gg: 16 { Qq, 0; Aa, 8; } }",
       Errors({{4, "Trying to add an unknown signal 'Qq' to signal group 'Gg' ."}})},
      {"frame twice", "Frames { Fr: 2, Ma, 1 { Aa, 0; } }", Errors({{4, "Frame 'Fr' defined multiple times."}})},
      {"unknown frame publisher stops the pass",
       "Frames { F2: 2, Xx, 1 { Aa, 0; } F3: 3, Ma, 1 { Aa, 0; } } Schedule_tables { Tt { F3 delay 10 ms; } }",
       Errors({{4, "Frame 'F2' refers an unknown publisher node 'Xx'."},
               {4, "Unknown frame 'F3' referenced in frame command in schedule table 'Tt'."}})},
      {"frame signals", "Frames { F2: 2, Ma, 1 { Qq, 0; MasterReqB0, 8; Aa, 16; } }",
       Errors({{4, "Trying to add an unknown signal 'Qq' to frame 'F2'."},
               {4, "Signal 'MasterReqB0' needs to be a standard signal to be added to frame 'F2'."}})},
      {"sporadic frames", "Sporadic_frames { Sp: Fr; Sp: Fr; Fr: Fr; S2: Qq, Sp, Fr; }",
       Errors({{4, "Sporadic frame 'Sp' defined multiple times."},
               {4, "Frame 'Fr' defined multiple times with different frame types."},
               {4, "Trying to add an unknown unconditional frame 'Qq' to sporadic frame 'S2'."},
               {4, "Frame 'Sp' needs to be an unconditional frame to be added to sporadic frame 'S2'."}})},
      {"event-triggered frames",
       "Event_triggered_frames { Ev: Tt, 5, Fr; Ev: Tt, 5, Fr; E2: Tt, 6, Qq, Ev; } "
       "Schedule_tables { Tt { Fr delay 10 ms; } }",
       Errors({{4, "Event triggered frame 'Ev' defined multiple times."},
               {4, "Trying to add an unknown unconditional frame 'Qq' to event frame 'E2'."},
               {4, "Frame 'Ev' needs to be an unconditional frame to be added to event frame 'E2'."}})},
      {"event-triggered frame named like a frame",
       "Event_triggered_frames { Fr: Tt, 5, Fr; } Schedule_tables { Tt { Fr delay 10 ms; } }",
       Errors({{4, "Frame 'Fr' defined multiple times with different frame types."},
               {4, "Can't find frame 'Fr' to set collision resolver schedule table."}})},
      {"unknown collision resolver", "Event_triggered_frames { Ev: Qt, 5, Fr; }",
       Errors({{4, "Unknown schedule table 'Qt' defined as collision resolver for event frame 'Ev'."}})},
      {"the passes after a stopped one still run",
       "Event_triggered_frames { Ev: Qt, 5, Fr; } Signal_representation { Qe: Aa; }",
       Errors({{4, "Unknown schedule table 'Qt' defined as collision resolver for event frame 'Ev'."},
               {4, "Signal representation refers to an unknown signal encoding 'Qe'."}})},
      {"diagnostic frame twice",
       "Diagnostic_frames { MasterReq: 0x3C { MasterReqB0, 0; } MasterReq: 0x3C { MasterReqB0, 0; } "
       "Fr: 1 { MasterReqB0, 0; } }",
       Errors({{4, "Diagnostic frame 'MasterReq' defined multiple times."},
               {4, "Frame 'Fr' defined multiple times with different frame types."}})},
      {"diagnostic frame signals and size", "Diagnostic_frames { MasterReq: 0x3C { Qq, 0; Aa, 8; MasterReqB0, 57; } }",
       Errors({{4, "Trying to add an unknown signal 'Qq' to frame 'MasterReq'."},
               {4, "Signal 'Aa' needs to be a diagnostic signal to be added to diagnostic frame 'MasterReq'."},
               {3, "Diagnostic frames have a fixed size of 8 bytes. Frame 'MasterReq' has at least one signal which "
                   "exceeds this limit."}})},
      {"diagnostic frame of exactly 8 bytes", "Diagnostic_frames { MasterReq: 0x3C { MasterReqB0, 56; } }", {}},
      {"schedule table twice", "Schedule_tables { Tt { Fr delay 1 ms; } Tt { Qq delay 1 ms; } }",
       Errors({{4, "Schedule table 'Tt' defined multiple times."}})},
      {"a failed command stops the pass", "Schedule_tables { T1 { Fr delay 1 ms; Qq delay 1 ms; } T2 { Qq delay 1 ms; } }",
       Errors({{4, "Unknown frame 'Qq' referenced in frame command in schedule table 'T1'."}})},
      {"override of an unknown signal", "Schedule_tables { Tt { Fr { Qq = 1 } delay 1 ms; } }",
       Errors({{4, "Initializer overrider in frame 'Fr' refers to an unknown signal 'Qq'."}})},
      {"array override of a scalar signal", "Schedule_tables { Tt { Fr { Aa = {1, 2} } delay 1 ms; } }",
       Errors({{4, "Can't append initializer override in frame command 'Fr' for signal 'Aa'. Missmatching signal "
                   "type?"}})},
      {"scalar override of an array signal", "Schedule_tables { Tt { Fr { Aa = 1, Ar = 1 } delay 1 ms; } }",
       Errors({{4, "Can't append initializer override in frame command 'Fr' for signal 'Ar'. Missmatching signal "
                   "type?"}})},
      {"unknown frame of AssignFrameId", "Schedule_tables { Tt { AssignFrameId { Sl, Qq } delay 1 ms; } }",
       Errors({{4, "Unknown frame 'Qq' referenced in assign frame ID command in schedule table 'Tt'."}})},
      {"unknown frame of UnassignFrameId", "Schedule_tables { Tt { UnassignFrameId { Sl, Qq } delay 1 ms; } }",
       Errors({{4, "Unknown frame 'Qq' referenced in unassign frame ID command in schedule table 'Tt'."}})},
      {"encoding twice", "Signal_encoding_types { En { bcd_value; } En { ascii_value; } }",
       Errors({{4, "Signal encoding 'En' defined multiple times."}})},
      {"unknown encoding stops the pass",
       "Signal_encoding_types { En { bcd_value; } } Signal_representation { Qe: Aa; En: Aa, Qq; }",
       Errors({{4, "Signal representation refers to an unknown signal encoding 'Qe'."}})},
      {"unknown represented signal", "Signal_encoding_types { En { bcd_value; } } Signal_representation { En: Aa, Qq; }",
       Errors({{4, "Signal representation with encoding 'En' refers to an unknown signal 'Qq'."}})},
      {"invalid integer text", "Node_attributes { Sl { configured_NAD = 08; } }",
       Errors({{3, "Trying to convert an invalid string '08' to an integer value."}})},
  };
  // The node commands: an unknown node, then the master where a slave is needed.
  struct NodeCommand {
    // The template holds exactly one "%s". The replace call below swaps it for the node name.
    const char* text;  // %s: the node
    // The command's wording as it appears inside the expected message.
    const char* words;
  };
  // AssignFrameIdRange appears in both its short form and its long form. Both forms share the same
  // wording, so they expect the same message.
  const NodeCommand commands[] = {{"AssignNAD { %s }", "assign NAD"},
                                  {"DataDump { %s, 1, 2, 3, 4, 5 }", "data-dump"},
                                  {"SaveConfiguration { %s }", "save configuration"},
                                  {"AssignFrameIdRange { %s, 0 }", "assign frame ID range"},
                                  {"AssignFrameIdRange { %s, 0, 1, 2, 3, 4 }", "assign frame ID range"},
                                  {"AssignFrameId { %s, Fr }", "assign frame ID"},
                                  {"UnassignFrameId { %s, Fr }", "unassign frame ID"}};
  // Each template yields two cases: one with a node no file declares, and one with kBase's master.
  for (const NodeCommand& command : commands) {
    // Qq is declared nowhere, so the schedule pass cannot resolve it. Ma exists, but as the
    // master, so it fails the slave-node requirement instead.
    for (const char* node : {"Qq", "Ma"}) {
      std::string entry = command.text;
      // Replaces the two characters of the placeholder. For example, "AssignNAD { %s }" with Ma
      // becomes "AssignNAD { Ma }".
      entry.replace(entry.find("%s"), 2, node);
      const std::string words = command.words;
      // The message depends only on the node and the command wording. The table is always named
      // Tt, because the case text below wraps every entry in a table of that name.
      const std::string message =
          std::string(node) == "Qq"
              ? "Unknown node 'Qq' referenced in " + words + " command in schedule table 'Tt'."
              : "Node 'Ma' referenced in " + words + " command in schedule table 'Tt' needs to be a slave node.";
      // The case is labelled by its template text, and the entry becomes the only command of table
      // Tt, with a 1 ms delay. Each expected list holds one code 4 report.
      cases.push_back({command.text, std::string("Schedule_tables { Tt { ") + entry + " delay 1 ms; } }",
                       Errors({{4, message}})});
    }
  }
  // Returns the fixed cases first, then the generated ones in template order.
  return cases;
}

// The kBase-only parse comes first. It shows that the base text alone produces a model and no
// reports, so any report in a later case can come only from that case's added text.
TEST(LDFParserInterface, BuilderAndPassMessages) {
  {
    // Each case gets its own recorder, so reports cannot leak from one case into the next.
    RecordingRoot root;
    ASSERT_NE(ParseText(root.get(), kBase), nullptr);
    ASSERT_EQ(root.Take(), std::vector<Report>{});
  }
  for (const MessageCase& c : MessageCases()) {
    RecordingRoot root;
    // The trailing newline makes sure the last added definition is followed by whitespace before
    // the end of the input.
    std::unique_ptr<CLINDescriptionFile> model = ParseText(root.get(), std::string(kBase) + c.text + "\n");
    // A model must come back exactly when no report is expected. Every listed report, whether code
    // 3 or code 4, leaves the result null.
    EXPECT_EQ(model != nullptr, c.reports.empty()) << c.name;
    // Compares the full ordered list, so an extra report, a missing report or a swapped pair each
    // fails the case.
    EXPECT_EQ(root.Take(), c.reports) << c.name;
  }
}

// The composite section comes before Nodes, so the logical node Lo already exists when the slave
// list is built.
TEST(LDFParserInterface, ParticipatingSlaves) {
  RecordingRoot root;
  // In the list "Sl, Lo, Ma, Sl, Ko", Lo clashes with a logical node, Ma clashes with the master,
  // and the second Sl is a duplicate. Ko, the composite node, draws no report.
  EXPECT_EQ(ParseText(root.get(),
                      "LIN_description_file; composite { configuration Cf { Ko { Lo } } }\n"
                      "Nodes { Master: Ma, 5 ms, 0 ms; Slaves: Sl, Lo, Ma, Sl, Ko; }"),
            nullptr);
  // The reports follow the list order. Each bad entry adds one report.
  EXPECT_EQ(root.Take(),
            Errors({{4, "Can't create participating slave node 'Lo' because a logical node with the same name already "
                        "exists."},
                    {4, "Can't create participating slave node 'Ma' because a master node with the same name already "
                        "exists."},
                    {4, "Participating slave node 'Sl' declared multiple times."}}));

  // The same recorder is reused. Take must drain it, because this expectation lists only the
  // second parse's report.
  EXPECT_EQ(ParseText(root.get(),
                      "LIN_description_file; composite { configuration Cf { Ko { Lo } } }\n"
                      "Nodes { Master: Ko, 5 ms, 0 ms; Slaves: Sl; }"),
            nullptr);
  // Naming the composite node Ko as master gives a code 3 report. No slave report follows, because
  // Sl is valid.
  EXPECT_EQ(root.Take(), Errors({{3, "A node named 'Ko' already exists, but it is not a master node."}}));
}

// Signals comes before Nodes here, so the publisher Ma is resolved only after every section has
// been read. No version lines are given, and still no report comes back.
TEST(LDFParserInterface, NumbersAndDefaults) {
  RecordingRoot root;
  std::unique_ptr<CLINDescriptionFile> model = ParseText(
      root.get(),
      "LIN_description_file;\n"
      "Signals { Hx: 8, 0x1F, Ma; Oc: 8, 010, Ma; Big: 16, 99999999999, Ma; Low: 16, -99999999999, Ma;"
      " Neg: 16, -1, Ma; }\n"
      "Nodes { Slaves: Sa, Sb; Master: Ma, 5 ms, 0 ms; }\n"
      "Node_attributes { Sa { configured_NAD = 5; } Sb { LIN_protocol = \"2.1\"; } }\n");
  ASSERT_EQ(root.Take(), std::vector<Report>{});
  ASSERT_NE(model, nullptr);
  // Each of these signals has a single initial value, so the lookup casts to the scalar kind.
  auto value = [&](const char* name) {
    return dynamic_cast<CLDFStandardScalarSignal*>(model->FindSignal(name))->GetValue();
  };
  // The hexadecimal value 0x1F reads as 31.
  EXPECT_EQ(value("Hx"), 31);
  // A leading zero makes the text octal, so 010 reads as 8. The same rule is why "08" in the
  // message table is reported as an invalid integer.
  EXPECT_EQ(value("Oc"), 8);
  // The expected values equal the low 16 bits of the saturated number. 2^31-1 is 0x7FFFFFFF, and
  // its low 16 bits are 0xFFFF.
  EXPECT_EQ(value("Big"), 0xFFFF);  // saturates at 2^31-1
  // -2^31 is 0x80000000, and its low 16 bits are 0x0000.
  EXPECT_EQ(value("Low"), 0x0000);  // saturates at -2^31
  // -1 has all bits set, so its low 16 bits read back as 0xFFFF.
  EXPECT_EQ(value("Neg"), 0xFFFF);
  // Sa sets only configured_NAD, and Sb sets only the protocol. Both casts rely on these names
  // having been declared as slaves.
  CLDFNodeAttributes* sa = dynamic_cast<CLDFSlaveNode*>(model->FindNode("Sa"))->GetNodeAttributes();
  CLDFNodeAttributes* sb = dynamic_cast<CLDFSlaveNode*>(model->FindNode("Sb"))->GetNodeAttributes();
  // With no initial_NAD given, the initial NAD follows the configured value, 5.
  EXPECT_EQ(sa->GetInitialNAD(), 5);
  // With no NAD given at all, both NADs come back as 0xFF.
  EXPECT_EQ(sb->GetConfiguredNAD(), 0xFF);
  EXPECT_EQ(sb->GetInitialNAD(), 0xFF);
}

// Each case must return null and produce exactly one code 2 report, which names the line and the
// offending token. The only exception is the last case, where a builder error comes first.
TEST(LDFParserInterface, SyntaxErrors) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"header alone", "LIN_description_file;\n", Errors({{2, "syntax error near line 2 (Offending text '')"}})},
      {"speed without kbps", "LIN_description_file; LIN_speed = 19.2;",
       Errors({{2, "syntax error near line 1 (Offending text ';')"}})},
      {"real frame size", "LIN_description_file;\nFrames {\n  Fr: 1, Ma, 2.0 { Aa, 0; }\n}",
       Errors({{2, "syntax error near line 3 (Offending text '2.0')"}})},
      {"empty section", "LIN_description_file; Signals { }",
       Errors({{2, "syntax error near line 1 (Offending text '}')"}})},
      {"empty node block", "LIN_description_file; Node_attributes { Sl { } }",
       Errors({{2, "syntax error near line 1 (Offending text '}')"}})},
      {"nodes without slaves", "LIN_description_file; Nodes { Master: Ma, 5 ms, 0 ms; }",
       Errors({{2, "syntax error near line 1 (Offending text '}')"}})},
      {"event frame without table", "LIN_description_file; Event_triggered_frames { Ev: 5, Fr; }",
       Errors({{2, "syntax error near line 1 (Offending text '5')"}})},
      {"mixed configurable frames in one list",
       "LIN_description_file; Node_attributes { Sl { configurable_frames { Fr = 1; Fr; } } }",
       Errors({{2, "syntax error near line 1 (Offending text ';')"}})},
      {"entry without delay", "LIN_description_file; Schedule_tables { Tt { Fr 10 ms; } }",
       Errors({{2, "syntax error near line 1 (Offending text '10')"}})},
      {"entry without ms", "LIN_description_file; Schedule_tables { Tt { Fr delay 10; } }",
       Errors({{2, "syntax error near line 1 (Offending text ';')"}})},
      {"token after the last item", "LIN_description_file; LIN_speed = 1 kbps; ;",
       Errors({{2, "syntax error near line 1 (Offending text ';')"}})},
      {"unknown section", "LIN_description_file; Foo { }",
       Errors({{2, "syntax error near line 1 (Offending text 'Foo')"}})},
      // Encoding entries made before the error belong to the parser interface and are freed with it.
      {"orphaned encoding entries", "LIN_description_file; Signal_encoding_types { En { bcd_value; ascii_value; "
       "logical_value, 1, \"a\"; physical_value, 0, 1, 1, 0; logical_value 2; } }",
       Errors({{2, "syntax error near line 1 (Offending text '2')"}})},
      {"lines counted in strings and comments",
       "LIN_description_file;\nChannel_name = \"a\nb\";\n/* x\ny */ Bogus",
       Errors({{2, "syntax error near line 5 (Offending text 'Bogus')"}})},
      // Builders run up to the definition with the error, none after it, and one error only.
      {"no builder after the error",
       "LIN_description_file;\nLIN_speed = 1 kbps;\nLIN_speed = 2 kbps;\nSignals { Bb: 8, 0, Ma; Cc 8 }\n"
       "LIN_speed = 3 kbps; Signals { ; }",
       Errors({{4, "Trying to set LIN speed multiple times."},
               {2, "syntax error near line 4 (Offending text '8')"}})},
  };
  // A fresh recorder is used for each case, so every case's list starts empty.
  for (const Case& c : cases) {
    RecordingRoot root;
    EXPECT_EQ(ParseText(root.get(), c.text), nullptr) << c.name;
    EXPECT_EQ(root.Take(), c.reports) << c.name;
  }
}

// Signals names Ma before Nodes declares it, LIN_speed sits between two sections, and Slaves comes
// before Master.
TEST(LDFParserInterface, SectionsInAnyOrder) {
  RecordingRoot root;
  std::unique_ptr<CLINDescriptionFile> model =
      ParseText(root.get(),
                "LIN_description_file; Signals { Aa: 8, 0, Ma; } LIN_speed = 19 kbps;\n"
                "Nodes { Slaves: Sl; Master: Ma, 5 ms, 0 ms; }");
  EXPECT_EQ(root.Take(), std::vector<Report>{});
  ASSERT_NE(model, nullptr);
  // "19 kbps" is read as the number 19.
  EXPECT_EQ(model->GetLINSpeed(), 19.0);
  // The publisher is resolved to the same node object the model returns as its master, not to a
  // separate copy.
  EXPECT_EQ(dynamic_cast<CLDFStandardSignal*>(model->FindSignal("Aa"))->GetPublisher(), model->GetMasterNode());
}

// A null file is refused with a code 0 report tagged "LDFP". The refusal leaves the error count at
// zero and leaves no current parser registered.
TEST(LDFParserInterface, RefusalsAreNotCounted) {
  RecordingRoot root;
  CLDFParserInterface parser(root.get());
  EXPECT_EQ(parser.Parse(nullptr), nullptr);
  // Report holds a source tag, a code and a message. The Errors helper builds reports for the
  // reader's own messages.
  EXPECT_EQ(root.Take(), (std::vector<Report>{{"LDFP", 0, "No file to parse."}}));
  EXPECT_EQ(parser.GetErrorCount(), 0);
  EXPECT_EQ(CLDFParserInterface::GetCurrent(), nullptr);
}

// A parse started from a report callback of a running parse is refused at once; the running parse
// goes on undisturbed.
struct NestedParse {
  // These are static so that the static callback can set them and the test can read them
  // afterwards.
  static inline bool nested_refused = false;
  static inline int reports = 0;
  // The callback counts every report the running parse delivers. It starts a nested parse once, on
  // the first duplicate-speed message.
  static bool Callback(COSAReporter*, int, int, int code, const std::string* message, uint32_t) {
    ++reports;
    if (code == 4 && *message == "Trying to set LIN speed multiple times.") {
      // The temporary file is empty. If the nested parse actually read it, it would count a syntax
      // error, so a zero error count tells a refusal apart from a failed parse.
      FILE* file = std::tmpfile();
      CLDFParserInterface nested(nullptr);
      // Both conditions must hold: a null result and no counted error.
      nested_refused = nested.Parse(file) == nullptr && nested.GetErrorCount() == 0;
      std::fclose(file);
    }
    return false;
  }
};

TEST(LDFParserInterface, ParseFromAReportCallbackIsRefused) {
  // All reports of the outer parse go through NestedParse::Callback.
  COSAReporter root("TEST", &NestedParse::Callback, 0);
  CLDFParserInterface parser(&root);
  FILE* file = std::tmpfile();
  const std::string text =
      "LIN_description_file; LIN_speed = 1 kbps; LIN_speed = 2 kbps; Channel_name = \"a\"; Channel_name = \"b\";";
  // Writes the text and rewinds, so the parser reads it from the start.
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  // The duplicate speed and the duplicate channel both make the result null.
  EXPECT_EQ(parser.Parse(file), nullptr);
  std::fclose(file);
  EXPECT_TRUE(NestedParse::nested_refused);
  // Speed twice, the refusal, channel twice: the running parse kept reporting.
  EXPECT_EQ(NestedParse::reports, 2);
  // Both duplicate errors are counted, even though the nested refusal happened between them.
  EXPECT_EQ(parser.GetErrorCount(), 2);
}

// Parses racing from two threads: each either reads the file or is refused at once, never both
// half-way.
TEST(LDFParserInterface, ConcurrentParsesAreRefusedNotMixed) {
  // The recorder is shared by both threads, and each thread parses kBase 40 times.
  RecordingRoot root;
  std::atomic<int> models{0};
  auto worker = [&]() {
    for (int i = 0; i < 40; ++i) {
      if (ParseText(root.get(), kBase) != nullptr) ++models;
    }
  };
  std::thread first(worker);
  std::thread second(worker);
  first.join();
  second.join();
  const std::vector<Report> reports = root.Take();
  // Every one of the 80 attempts ends in exactly one of two ways: a model, or a single refusal
  // report. A parse that failed halfway would add a model-less attempt with other reports and
  // break both checks.
  EXPECT_EQ(models.load() + static_cast<int>(reports.size()), 80);
  for (const Report& report : reports) EXPECT_EQ(report, (Report{"LDFP", 0, "Parser instance already in use."}));
}

TEST(LDFParserInterface, FatalScannerErrorEndsTheParse) {
  RecordingRoot root;
  {
    // /dev/null is opened write-only, so reading from it fails inside the scanner.
    FILE* unreadable = std::fopen("/dev/null", "w");
    ASSERT_NE(unreadable, nullptr);
    CLDFParserInterface parser(root.get());
    EXPECT_EQ(parser.Parse(unreadable), nullptr);
    std::fclose(unreadable);
    // The fatal scanner error counts as exactly one error.
    EXPECT_EQ(parser.GetErrorCount(), 1);
  }
  // The recorder is read after the parser is gone. It holds only the code 5 fatal report, with no
  // syntax report after it.
  EXPECT_EQ(root.Take(), Errors({{5, "Fatal parser error: input in flex scanner failed"}}));
  // The next parse starts from a fresh scanner.
  EXPECT_NE(ParseText(root.get(), kBase), nullptr);
  EXPECT_EQ(root.Take(), std::vector<Report>{});
}

// A name or number longer than the scanner takes ends the parse with the scanner's report alone.
TEST(LDFParserInterface, OverlongNameEndsTheParse) {
  // The recorder is used for the overlong-name parse only.
  RecordingRoot root;
  // The table name is 65537 characters long, one more than the 65536 the scanner reports as its
  // limit.
  const std::string table = "Schedule_tables { " + std::string(65537, 'T') + " { Fr delay 1 ms; } }";
  EXPECT_EQ(ParseText(root.get(), kBase + table), nullptr);
  // Only the fatal scanner report comes back. There is no syntax report and no report from the
  // unknown table contents.
  EXPECT_EQ(root.Take(), Errors({{5, "Fatal parser error: fatal error - token longer than 65536 characters"}}));
}

// These calls go straight to the helper methods, outside any parse.
TEST(LDFParserInterface, TextAndNumberFunctions) {
  RecordingRoot root;
  CLDFParserInterface parser(root.get());
  // The input is the six characters `"a\"b"`. Only the outer quotes are removed, and the backslash
  // stays, giving `a\"b`.
  const std::string quoted = "\"a\\\"b\"";
  EXPECT_EQ(*parser.AllocStringUnquoted(&quoted), "a\\\"b");
  // A null input and a lone quote both yield an empty string, and neither produces a report.
  EXPECT_EQ(*parser.AllocStringUnquoted(nullptr), "");
  const std::string lone = "\"";
  EXPECT_EQ(*parser.AllocStringUnquoted(&lone), "");
  // The version is printed with two decimals, so 2.1 becomes "2.10". The flag adds surrounding
  // quotes.
  EXPECT_EQ(*parser.DoubleToVersionStr(2.1, false), "2.10");
  EXPECT_EQ(*parser.DoubleToVersionStr(2.1, true), "\"2.10\"");
  const std::string bad_real = "1.5x";
  // The trailing "x" makes the whole text invalid, so the result is 0.0 and a code 3 report is
  // produced.
  EXPECT_EQ(parser.StrToDouble(&bad_real), 0.0);
  EXPECT_EQ(parser.StrToInt(nullptr), 0);
  EXPECT_EQ(parser.StrToDouble(nullptr), 0.0);
  EXPECT_EQ(root.Take(), Errors({{3, "Trying to convert an invalid string '1.5x' to a float value."},
                                 {3, "Trying to convert a NULL string to an integer value."},
                                 {3, "Trying to convert a NULL string to a float value."}}));
  // Unlike the refusal of a null file, these three conversion failures are counted as errors.
  EXPECT_EQ(parser.GetErrorCount(), 3);
  // These four pairs fix the expected combining results. Zero with 2 gives 2, and 1 with 0 gives
  // 1.
  EXPECT_EQ(parser.ComputeCommonAttributeType(0, 2), 2);
  EXPECT_EQ(parser.ComputeCommonAttributeType(3, 1), 3);
  EXPECT_EQ(parser.ComputeCommonAttributeType(1, 0), 1);
  EXPECT_EQ(parser.ComputeCommonAttributeType(2, 3), 1);
}

}  // namespace

namespace {

// A stream that hands out its text in pieces, failing as told in between.
struct ScriptedInput {
  // The text handed out, starting at position.
  std::string text;
  // The index of the next unread byte in text.
  size_t position = 0;
  int interrupts_left = 0;  // reads failing with EINTR before the first piece
  bool fail_at_end = false;  // a read error instead of the end of the input
};

// A read callback for fopencookie. Pending interrupts come first, then pieces of the text, then
// either the end of input or an error.
ssize_t ScriptedRead(void* cookie, char* buffer, size_t size) {
  auto* input = static_cast<ScriptedInput*>(cookie);
  // While interrupts remain, each call fails with EINTR and returns nothing, so the data arrives
  // only once the reader retries.
  if (input->interrupts_left > 0) {
    --input->interrupts_left;
    errno = EINTR;
    return -1;
  }
  // Once the whole text has been handed out, the call returns 0 for the end of input, or -1 with
  // EIO when fail_at_end is set.
  if (input->position == input->text.size()) {
    if (!input->fail_at_end) return 0;
    errno = EIO;
    return -1;
  }
  // The piece is at most 7 bytes, so tokens span several refills. For example, with a 4096-byte
  // request and 10 bytes left, 7 bytes are returned and 3 are left for the next call.
  const size_t count = std::min<size_t>({size, 7, input->text.size() - input->position});
  std::memcpy(buffer, input->text.data() + input->position, count);
  input->position += count;
  return static_cast<ssize_t>(count);
}

// Wraps the script in a read-only stream that supplies only a read callback, then runs one parse
// on it. The returned model outlives both the stream and the parser.
std::unique_ptr<CLINDescriptionFile> ParseScripted(COSAReporter* root, ScriptedInput& input) {
  cookie_io_functions_t functions{};
  functions.read = &ScriptedRead;
  FILE* file = fopencookie(&input, "r", functions);
  CLDFParserInterface parser(root);
  // The model is held in a unique_ptr before the stream is closed.
  std::unique_ptr<CLINDescriptionFile> model(parser.Parse(file));
  std::fclose(file);
  return model;
}

// Three interrupted reads come before any data. The parse must still return a model with no
// reports.
TEST(LDFParserInterface, InterruptedReadsAreRetried) {
  RecordingRoot root;
  ScriptedInput input{kBase, 0, 3, false};
  EXPECT_NE(ParseScripted(root.get(), input), nullptr);
  EXPECT_EQ(root.Take(), std::vector<Report>{});
}

// A read error after a complete file still ends the parse with the scanner's report alone.
TEST(LDFParserInterface, ReadErrorAfterACompleteFile) {
  RecordingRoot root;
  // The text is complete but refers to the unknown frame Qq. The only expected report is the fatal
  // one, so the read error at the end stops the parse before the schedule pass can report Qq.
  ScriptedInput input{std::string(kBase) + "Schedule_tables { Tt { Qq delay 1 ms; } }\n", 0, 0, true};
  EXPECT_EQ(ParseScripted(root.get(), input), nullptr);
  EXPECT_EQ(root.Take(), Errors({{5, "Fatal parser error: input in flex scanner failed"}}));
}

}  // namespace
