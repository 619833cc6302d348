/*
 * Keeps the two-sided links of the LDF frame model in step. A frame, signal, schedule table or
 * command holds a pointer or set, and the object on the other end holds it back; the adds, removes
 * and destructors here update both ends. The helpers in the anonymous namespace manage the list
 * side of the link between an unconditional frame and the sporadic or event-triggered frames that
 * list it. They keep a count per listed frame, so repeats in a sporadic list share one link.
 * Adding from either side calls the other side's add, and removing calls the other side's forget.
 * Each side records or clears its own part before calling across, so the call that comes back
 * finds the work done and stops.
 */
#include "lin/ldf/ldf_frame.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "foundation/containers.h"
#include "lin/ldf/ldf_node.h"
#include "lin/ldf/ldf_signal.h"

namespace {
// rfind starting at position 0 can only match at position 0, so this tests the prefix alone:
// "xMasterReq" gives false.
bool StartsWith(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

// The list side of an unconditional frame's link to a sporadic or event-triggered frame: the frames
// in their order, and how often each is listed. `link` and `unlink` are the unconditional frame's
// side, which holds the owner once however often the owner lists the frame.
using ListedFrames = std::vector<CLDFUnconditionalFrame*>;
using ListedCounts = std::unordered_map<CLDFUnconditionalFrame*, size_t>;

// Room in the list and the count come first; the frame's half of the link last, undone on failure.
template <typename Owner>
bool ListFrame(Owner* owner, ListedFrames& frames, ListedCounts& counts, CLDFUnconditionalFrame* frame,
               bool (CLDFUnconditionalFrame::*link)(Owner*)) {
  if (frame == nullptr) return false;
  // This check also ends the round trip: the link call below reaches the frame's AddSporadicFrame
  // or AddEventTriggeredFrame, whose InsertLinked hands back to the owner's AddFrame, and that
  // nested call lands here. A frame already listed is not listed again, yet the call still reports
  // true.
  if (counts.count(frame) != 0) return true;
  ReserveOneMore(frames);
  // The count goes in before the link so the nested AddFrame finds the frame listed; the push_back
  // waits until the link has held, so a failed link leaves no listing behind.
  counts.emplace(frame, 1);
  try {
    (frame->*link)(owner);
  } catch (...) {
    // Only the count needs undoing; nothing was appended to the list yet.
    counts.erase(frame);
    throw;
  }
  frames.push_back(frame);
  return true;
}

// Removes the first listing; the frame's half of the link goes with the last one.
template <typename Owner>
bool UnlistFrame(Owner* owner, ListedFrames& frames, ListedCounts& counts, CLDFUnconditionalFrame* frame,
                 bool (CLDFUnconditionalFrame::*unlink)(Owner*)) {
  auto count = counts.find(frame);
  if (count == counts.end()) return false;
  // std::find gives the first occurrence, and the count guarantees there is one. Example: list [A,
  // B, A] with A counted 2 becomes [B, A] with A counted 1, and the link stays.
  frames.erase(std::find(frames.begin(), frames.end(), frame));
  if (--count->second != 0) return true;
  // The count is dropped before the unlink because the frame's removal calls back into
  // ForgetFrame; that call then finds no count and leaves the list alone.
  counts.erase(count);
  (frame->*unlink)(owner);
  return true;
}

// The frame's half of the link is gone: every listing of it goes too, so no listing outlives it.
void ForgetListed(ListedFrames& frames, ListedCounts& counts, CLDFUnconditionalFrame* frame) {
  // Only a counted frame is searched for, and std::erase removes every occurrence: [A, B, A]
  // becomes [B].
  if (counts.erase(frame) != 0) std::erase(frames, frame);
}

// The list goes first, so the frames' removals find nothing to call back for.
template <typename Owner>
void UnlistAll(Owner* owner, ListedFrames& frames, ListedCounts& counts,
               bool (CLDFUnconditionalFrame::*unlink)(Owner*)) {
  ListedFrames listed;
  listed.swap(frames);
  counts.clear();
  // A frame listed twice in a sporadic list is passed to unlink twice.
  for (CLDFUnconditionalFrame* frame : listed) (frame->*unlink)(owner);
}
}  // namespace

// ---- CLDFFrame

// Each teardown takes a set out whole and walks it once; the other side's removal then finds
// nothing left here to call back for.
CLDFFrame::~CLDFFrame() {
  for (CLDFNodeAttributesLIN2x* attributes : configurable_in_.TakeAll()) attributes->RemoveConfigurableFrame(this);
  for (CLDFScheduleTableFrameCommand* command : frame_commands_.TakeAll()) command->SetFrame(nullptr);
  // DetachFrame is virtual, so a frame-id command whose target is this frame also clears that
  // target.
  for (CLDFScheduleTableSpecialCommand* command : special_commands_.TakeAll()) command->DetachFrame(this);
}

bool CLDFFrame::AddFrameCommand(CLDFScheduleTableFrameCommand* command) {
  if (command == nullptr) return false;
  // The linking is done from the command side: SetFrame hands this frame and its frame_commands_
  // to CLDFRelink, and that result is returned.
  return command->SetFrame(this);
}

bool CLDFFrame::RemoveFrameCommand(CLDFScheduleTableFrameCommand* command) {
  if (command == nullptr) return false;
  // The set entry goes first, then the command's pointer is cleared only if it still names this
  // frame. Any non-null command yields true, listed or not, and it is not deleted.
  if (frame_commands_.Erase(command) && command->GetFrame() == this) command->SetFrame(nullptr);
  return true;
}

// ---- CLDFUnconditionalFrame

CLDFUnconditionalFrame::~CLDFUnconditionalFrame() {
  // Each signal drops this frame from its side. Each sporadic or event-triggered frame then drops
  // every listing of this one, repeats included.
  for (const auto& entry : signals_) entry.first->frames_.Erase(this);
  signals_.clear();
  for (CLDFSporadicFrame* frame : sporadic_frames_.TakeAll()) frame->ForgetFrame(this);
  for (CLDFEventTriggeredFrame* frame : event_triggered_frames_.TakeAll()) frame->ForgetFrame(this);
}

bool CLDFUnconditionalFrame::AddSignal(CLDFStandardSignal* signal, uint16_t bit_offset) {
  if (signal == nullptr) return false;
  ReserveOneMore(signals_);
  // There is no duplicate check: adding a signal already here adds a second entry with its own
  // offset, and RemoveSignal later drops all of them together.
  signal->frames_.Insert(this);
  signals_.emplace_back(signal, bit_offset);
  return true;
}

bool CLDFUnconditionalFrame::RemoveSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  // Every entry of the signal goes, whatever its offset; a signal not in the frame still yields
  // true.
  std::erase_if(signals_, [signal](const auto& entry) { return entry.first == signal; });
  signal->frames_.Erase(this);
  return true;
}

bool CLDFUnconditionalFrame::AddSporadicFrame(CLDFSporadicFrame* frame) {
  if (frame == nullptr) return false;
  // InsertLinked's callback reaches the sporadic frame's AddFrame, whose ListFrame records this
  // frame. True is returned for any non-null frame, including one already linked.
  sporadic_frames_.InsertLinked(frame, [&] { frame->AddFrame(this); });
  return true;
}

bool CLDFUnconditionalFrame::RemoveSporadicFrame(CLDFSporadicFrame* frame) {
  if (frame == nullptr) return false;
  // Only an existing link is passed on; ForgetFrame then removes every listing of this frame from
  // the sporadic frame.
  if (sporadic_frames_.Erase(frame)) frame->ForgetFrame(this);
  return true;
}

bool CLDFUnconditionalFrame::AddEventTriggeredFrame(CLDFEventTriggeredFrame* frame) {
  if (frame == nullptr) return false;
  // Same path as AddSporadicFrame, through the event-triggered frame's AddFrame.
  event_triggered_frames_.InsertLinked(frame, [&] { frame->AddFrame(this); });
  return true;
}

bool CLDFUnconditionalFrame::RemoveEventTriggeredFrame(CLDFEventTriggeredFrame* frame) {
  if (frame == nullptr) return false;
  if (event_triggered_frames_.Erase(frame)) frame->ForgetFrame(this);
  return true;
}

void CLDFUnconditionalFrame::GetSubscribers(CLDFOrderedSet<CLDFNode*>& subscribers) const {
  for (const auto& entry : signals_) {
    // Nodes already in the set before the call stay there; signals are walked in the frame's
    // order.
    for (CLDFNode* node : entry.first->GetSubscribers()) subscribers.Insert(node);
  }
}

// ---- CLDFSporadicFrame

CLDFSporadicFrame::CLDFSporadicFrame(const std::string& name, const std::vector<CLDFUnconditionalFrame*>& frames)
    : CLDFFrame(name, kLDFFrameSporadic), frames_(frames) {
  // Null entries are dropped but repeats stay, and each repeat raises the count: [A, B, A] gives A
  // counted 2 and B counted 1.
  std::erase(frames_, nullptr);
  for (CLDFUnconditionalFrame* frame : frames_) ++counts_[frame];
  try {
    // The counts are in place before any link, so each frame's AddSporadicFrame, calling back into
    // AddFrame, finds the frame listed and appends nothing. The second call for a repeated frame
    // appends nothing either.
    for (CLDFUnconditionalFrame* frame : frames_) frame->AddSporadicFrame(this);
  } catch (...) {
    // No destructor of this class runs for a constructor that failed.
    DetachFrames();
    throw;
  }
}

CLDFSporadicFrame::~CLDFSporadicFrame() { DetachFrames(); }

void CLDFSporadicFrame::DetachFrames() {
  UnlistAll(this, frames_, counts_, &CLDFUnconditionalFrame::RemoveSporadicFrame);
}

bool CLDFSporadicFrame::AddFrame(CLDFUnconditionalFrame* frame) {
  // Only the constructor can list a frame twice; through here a listed frame is never appended
  // again.
  return ListFrame(this, frames_, counts_, frame, &CLDFUnconditionalFrame::AddSporadicFrame);
}

bool CLDFSporadicFrame::RemoveFrame(CLDFUnconditionalFrame* frame) {
  return UnlistFrame(this, frames_, counts_, frame, &CLDFUnconditionalFrame::RemoveSporadicFrame);
}

void CLDFSporadicFrame::ForgetFrame(CLDFUnconditionalFrame* frame) { ForgetListed(frames_, counts_, frame); }

// ---- CLDFEventTriggeredFrame

CLDFEventTriggeredFrame::CLDFEventTriggeredFrame(const std::string& name, CLDFScheduleTable* collision_resolving_table,
                                                 uint8_t frame_id)
    : CLDFFrame(name, kLDFFrameEventTriggered), frame_id_(frame_id) {
  // CLDFRelink updates the table's event_triggered_frames_ set together with the pointer; null
  // leaves the frame without a table.
  SetCollisionResolvingTable(collision_resolving_table);
}

CLDFEventTriggeredFrame::CLDFEventTriggeredFrame(const std::string& name, CLDFScheduleTable* collision_resolving_table,
                                                 uint8_t frame_id, const std::vector<CLDFUnconditionalFrame*>& frames)
    : CLDFEventTriggeredFrame(name, collision_resolving_table, frame_id) {
  // ListFrame refuses nulls and skips repeats, so counts_ here never exceeds 1. The delegated
  // constructor has already finished, so a throw from this body runs the destructor, which unlists
  // what was added; the sporadic constructor has no delegation and needs its own catch.
  for (CLDFUnconditionalFrame* frame : frames) AddFrame(frame);
}

CLDFEventTriggeredFrame::~CLDFEventTriggeredFrame() {
  UnlistAll(this, frames_, counts_, &CLDFUnconditionalFrame::RemoveEventTriggeredFrame);
  SetCollisionResolvingTable(nullptr);
}

bool CLDFEventTriggeredFrame::SetCollisionResolvingTable(CLDFScheduleTable* table) {
  return CLDFRelink(this, collision_resolving_table_, table, &CLDFScheduleTable::event_triggered_frames_);
}

bool CLDFEventTriggeredFrame::AddFrame(CLDFUnconditionalFrame* frame) {
  return ListFrame(this, frames_, counts_, frame, &CLDFUnconditionalFrame::AddEventTriggeredFrame);
}

bool CLDFEventTriggeredFrame::RemoveFrame(CLDFUnconditionalFrame* frame) {
  // Counts here never exceed 1, so one RemoveFrame both removes the listing and drops the frame's
  // side of the link.
  return UnlistFrame(this, frames_, counts_, frame, &CLDFUnconditionalFrame::RemoveEventTriggeredFrame);
}

void CLDFEventTriggeredFrame::ForgetFrame(CLDFUnconditionalFrame* frame) { ForgetListed(frames_, counts_, frame); }

// ---- CLDFDiagnosticFrame

CLDFDiagnosticFrame::~CLDFDiagnosticFrame() {
  // Only the signals' side needs undoing, since a diagnostic frame has no sporadic or
  // event-triggered links.
  for (const auto& entry : signals_) entry.first->frames_.Erase(this);
}

bool CLDFDiagnosticFrame::AddSignal(CLDFDiagnosticSignal* signal, uint16_t bit_offset) {
  if (signal == nullptr) return false;
  ReserveOneMore(signals_);
  // Same order and duplicate rule as the unconditional frame's AddSignal.
  signal->frames_.Insert(this);
  signals_.emplace_back(signal, bit_offset);
  return true;
}

bool CLDFDiagnosticFrame::RemoveSignal(CLDFDiagnosticSignal* signal) {
  if (signal == nullptr) return false;
  std::erase_if(signals_, [signal](const auto& entry) { return entry.first == signal; });
  signal->frames_.Erase(this);
  return true;
}

uint16_t CLDFDiagnosticFrame::CalculateLength() const {
  // A signal's end is its offset plus its size, summed in 32 bits so a high 16-bit offset is not
  // cut short. Example: offset 8 and size 9 end at bit 17, giving (17 + 7) / 8 = 3 bytes. With no
  // signals the length is 0.
  uint32_t end_bit = 0;
  for (const auto& entry : signals_) {
    end_bit = std::max<uint32_t>(end_bit, uint32_t{entry.second} + entry.first->GetSize());
  }
  return static_cast<uint16_t>((end_bit + 7) / 8);
}

// Only the name decides, so a name such as "MasterReqX" also counts.
bool CLDFDiagnosticFrame::IsMasterReq() const { return StartsWith(GetName(), "MasterReq"); }
bool CLDFDiagnosticFrame::IsSlaveResp() const { return StartsWith(GetName(), "SlaveResp"); }

// ---- CLDFScheduleTable

CLDFScheduleTable::CLDFScheduleTable(const std::string& name, const std::vector<CLDFScheduleTableCommand*>& commands)
    : name_(name) {
  try {
    for (CLDFScheduleTableCommand* command : commands) AddCommand(command);
  } catch (...) {
    // When a command fails to attach, the ones attached so far are taken back out and pointed at
    // no table, but not deleted: they stay the caller's.
    for (CLDFScheduleTableCommand* command : commands_.TakeAll()) command->SetScheduleTable(nullptr);
    throw;
  }
}

CLDFScheduleTable::~CLDFScheduleTable() {
  // The set is taken out first. Each command is pointed at no table before delete, so its
  // destructor's own SetScheduleTable(nullptr) starts from no table.
  for (CLDFScheduleTableCommand* command : commands_.TakeAll()) {
    command->SetScheduleTable(nullptr);
    delete command;
  }
  // Event-triggered frames that used this table for collision resolving are left with none.
  for (CLDFEventTriggeredFrame* frame : event_triggered_frames_.TakeAll()) frame->SetCollisionResolvingTable(nullptr);
}

bool CLDFScheduleTable::AddCommand(CLDFScheduleTableCommand* command) {
  if (command == nullptr) return false;
  // Ownership follows the link: a command added here is deleted by this table's destructor.
  return command->SetScheduleTable(this);
}

bool CLDFScheduleTable::RemoveCommand(CLDFScheduleTableCommand* command) {
  if (command == nullptr) return false;
  // Ownership goes back to the caller: the command is unlinked but not deleted, and any non-null
  // command yields true.
  if (commands_.Erase(command) && command->GetScheduleTable() == this) command->SetScheduleTable(nullptr);
  return true;
}

// ---- commands

CLDFScheduleTableCommand::~CLDFScheduleTableCommand() { SetScheduleTable(nullptr); }

bool CLDFScheduleTableCommand::SetScheduleTable(CLDFScheduleTable* table) {
  // The pointer and the table's commands_ set are kept together by CLDFRelink; AddCommand and the
  // table's teardown both go through here.
  return CLDFRelink(this, schedule_table_, table, &CLDFScheduleTable::commands_);
}

CLDFScheduleTableFrameCommand::CLDFScheduleTableFrameCommand(double delay, CLDFFrame* frame)
    : CLDFScheduleTableCommand(delay, kLDFCommandFrame) {
  // A null frame leaves the command without one, and GetName then returns the placeholder.
  SetFrame(frame);
}

CLDFScheduleTableFrameCommand::~CLDFScheduleTableFrameCommand() {
  // Each overridden signal stops pointing at this command before clear() destroys the owned
  // initializers.
  for (const auto& entry : initializers_) entry.first->frame_commands_.Erase(this);
  initializers_.clear();
  overridden_.Clear();
  SetFrame(nullptr);
}

const std::string& CLDFScheduleTableFrameCommand::GetName() const {
  // A function-local static outlives the call, so a reference can be returned even without a
  // frame.
  static const std::string kNoFrame = "?NO_FRAME?";
  return frame_ != nullptr ? frame_->GetName() : kNoFrame;
}

bool CLDFScheduleTableFrameCommand::SetFrame(CLDFFrame* frame) {
  return CLDFRelink(this, frame_, frame, &CLDFFrame::frame_commands_);
}

// Room for the entry and the link to the signal come first; what follows cannot fail.
bool CLDFScheduleTableFrameCommand::SetSignalInitializer(CLDFSignal* signal, CLDFSignalInitializer* initializer) {
  // The initializer is owned from the first line, so every early return below deletes it.
  std::unique_ptr<CLDFSignalInitializer> owned(initializer);
  if (owned == nullptr || signal == nullptr) return false;
  const CLDFSignalInitializer* own = signal->GetInitializer();
  // The override must match the kind of the signal's own initializer; a signal without one accepts
  // no override.
  if (own == nullptr || own->GetInitializerKind() != owned->GetInitializerKind()) return false;
  ReserveOneMore(initializers_);
  // A false result from InsertLinked is taken as "already overridden": the old entry is removed,
  // so the new initializer replaces it at the end of the list.
  if (!overridden_.InsertLinked(signal, [&] { signal->frame_commands_.Insert(this); })) {
    std::erase_if(initializers_, [signal](const auto& entry) { return entry.first == signal; });
  }
  initializers_.emplace_back(signal, std::move(owned));
  return true;
}

bool CLDFScheduleTableFrameCommand::RemoveSignalInitializer(CLDFSignal* signal) {
  if (signal == nullptr) return false;
  // Entries go only when the signal was overridden. The signal's link to this command is erased
  // either way, and any non-null signal yields true.
  if (overridden_.Erase(signal)) {
    std::erase_if(initializers_, [signal](const auto& entry) { return entry.first == signal; });
  }
  signal->frame_commands_.Erase(this);
  return true;
}

CLDFSignalInitializer* CLDFScheduleTableFrameCommand::GetSignalInitializer(CLDFSignal* signal, bool fall_back) const {
  if (signal == nullptr) return nullptr;
  for (const auto& entry : initializers_) {
    // The returned pointer stays owned by this command.
    if (entry.first == signal) return entry.second.get();
  }
  return fall_back ? signal->GetInitializer() : nullptr;
}

// ---- special commands

CLDFScheduleTableSpecialCommand::~CLDFScheduleTableSpecialCommand() {
  // The node and frame-id subclasses' destructors have already run and detached their targets;
  // what remains is removed from the other side here.
  for (CLDFSlaveNode* node : nodes_.TakeAll()) node->special_commands_.Erase(this);
  for (CLDFFrame* frame : frames_.TakeAll()) frame->special_commands_.Erase(this);
}

bool CLDFScheduleTableSpecialCommand::AddNode(CLDFSlaveNode* node) {
  if (node == nullptr) return false;
  // True for any non-null node, including one already referenced.
  nodes_.InsertLinked(node, [&] { node->special_commands_.Insert(this); });
  return true;
}

bool CLDFScheduleTableSpecialCommand::AddFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  frames_.InsertLinked(frame, [&] { frame->special_commands_.Insert(this); });
  return true;
}

bool CLDFScheduleTableSpecialCommand::DetachNode(CLDFSlaveNode* node) {
  if (node == nullptr) return false;
  // Both sides are erased without a check, so a node never added still yields true.
  nodes_.Erase(node);
  node->special_commands_.Erase(this);
  return true;
}

bool CLDFScheduleTableSpecialCommand::DetachFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  frames_.Erase(frame);
  frame->special_commands_.Erase(this);
  return true;
}

CLDFScheduleTableNodeCommand::CLDFScheduleTableNodeCommand(double delay, int32_t kind, const std::string& name,
                                                           CLDFSlaveNode* node)
    : CLDFScheduleTableSpecialCommand(delay, kind, name), target_node_(node) {
  // The target is stored even when null; AddNode then refuses it and nothing is referenced.
  AddNode(node);
}

CLDFScheduleTableNodeCommand::~CLDFScheduleTableNodeCommand() {
  // Only the target is detached here; other referenced nodes go in the base destructor.
  if (target_node_ != nullptr) DetachNode(target_node_);
}

bool CLDFScheduleTableNodeCommand::DetachNode(CLDFSlaveNode* node) {
  // The target is cleared before the base call, so GetTargetNode never returns a node that is no
  // longer referenced.
  if (node != nullptr && node == target_node_) target_node_ = nullptr;
  return CLDFScheduleTableSpecialCommand::DetachNode(node);
}

CLDFScheduleTableSpecialCommand_DataDump::CLDFScheduleTableSpecialCommand_DataDump(double delay, CLDFSlaveNode* node,
                                                                                   const uint8_t* data, size_t count)
    : CLDFScheduleTableNodeCommand(delay, kLDFCommandDataDump, "DataDump", node) {
  // A null data pointer copies nothing and leaves all five bytes 0; count 3 fills bytes 0 to 2.
  for (size_t i = 0; data != nullptr && i < std::min(count, data_.size()); ++i) data_[i] = data[i];
}

CLDFScheduleTableSpecialCommand_FreeFormat::CLDFScheduleTableSpecialCommand_FreeFormat(double delay,
                                                                                       const uint8_t* data,
                                                                                       size_t count)
    : CLDFScheduleTableSpecialCommand(delay, kLDFCommandFreeFormat, "FreeFormat") {
  // Same bounds over eight bytes: count 10 copies only the first 8.
  for (size_t i = 0; data != nullptr && i < std::min(count, data_.size()); ++i) data_[i] = data[i];
}

CLDFScheduleTableFrameIdCommand::CLDFScheduleTableFrameIdCommand(double delay, int32_t kind, const std::string& name,
                                                                 CLDFSlaveNode* node, CLDFFrame* frame)
    : CLDFScheduleTableNodeCommand(delay, kind, name, node), frame_(frame) {
  // The base constructor has already added the node. A null frame is refused by AddFrame, and
  // frame_ then stays null.
  AddFrame(frame);
}

CLDFScheduleTableFrameIdCommand::~CLDFScheduleTableFrameIdCommand() {
  // As with the node target, only this frame is detached here; the base destructor handles the
  // rest.
  if (frame_ != nullptr) DetachFrame(frame_);
}

bool CLDFScheduleTableFrameIdCommand::DetachFrame(CLDFFrame* frame) {
  // Cleared before the base call, so GetFrame drops the frame as soon as the frame's destructor
  // detaches it.
  if (frame != nullptr && frame == frame_) frame_ = nullptr;
  return CLDFScheduleTableSpecialCommand::DetachFrame(frame);
}
