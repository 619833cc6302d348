#include "lin/ldf/ldf_frame.h"

#include <algorithm>

#include "lin/ldf/ldf_node.h"
#include "lin/ldf/ldf_signal.h"

namespace {
bool StartsWith(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }
}  // namespace

// ---- CLDFFrame

CLDFFrame::~CLDFFrame() {
  while (!configurable_in_.empty()) {
    CLDFNodeAttributesLIN2x* attributes = configurable_in_.front();
    attributes->RemoveConfigurableFrame(this);
    configurable_in_.Erase(attributes);
  }
  while (!frame_commands_.empty()) {
    CLDFScheduleTableFrameCommand* command = frame_commands_.front();
    command->SetFrame(nullptr);
    frame_commands_.Erase(command);
  }
  while (!special_commands_.empty()) {
    CLDFScheduleTableSpecialCommand* command = special_commands_.front();
    command->DetachFrame(this);
    special_commands_.Erase(command);
  }
}

bool CLDFFrame::AddFrameCommand(CLDFScheduleTableFrameCommand* command) {
  if (command == nullptr) return false;
  frame_commands_.Insert(command);
  command->SetFrame(this);
  return true;
}

bool CLDFFrame::RemoveFrameCommand(CLDFScheduleTableFrameCommand* command) {
  if (command == nullptr) return false;
  if (frame_commands_.Erase(command) && command->GetFrame() == this) command->SetFrame(nullptr);
  return true;
}

// ---- CLDFUnconditionalFrame

CLDFUnconditionalFrame::~CLDFUnconditionalFrame() {
  for (const auto& entry : signals_) entry.first->frames_.Erase(this);
  signals_.clear();
  while (!sporadic_frames_.empty()) {
    CLDFSporadicFrame* frame = sporadic_frames_.front();
    RemoveSporadicFrame(frame);
    sporadic_frames_.Erase(frame);
  }
  while (!event_triggered_frames_.empty()) {
    CLDFEventTriggeredFrame* frame = event_triggered_frames_.front();
    RemoveEventTriggeredFrame(frame);
    event_triggered_frames_.Erase(frame);
  }
}

bool CLDFUnconditionalFrame::AddSignal(CLDFStandardSignal* signal, uint16_t bit_offset) {
  if (signal == nullptr) return false;
  signals_.emplace_back(signal, bit_offset);
  signal->frames_.Insert(this);
  return true;
}

bool CLDFUnconditionalFrame::RemoveSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  std::erase_if(signals_, [signal](const auto& entry) { return entry.first == signal; });
  signal->frames_.Erase(this);
  return true;
}

bool CLDFUnconditionalFrame::AddSporadicFrame(CLDFSporadicFrame* frame) {
  if (frame == nullptr) return false;
  if (sporadic_frames_.Insert(frame)) frame->AddFrame(this);
  return true;
}

bool CLDFUnconditionalFrame::RemoveSporadicFrame(CLDFSporadicFrame* frame) {
  if (frame == nullptr) return false;
  if (sporadic_frames_.Erase(frame)) frame->RemoveFrame(this);
  return true;
}

bool CLDFUnconditionalFrame::AddEventTriggeredFrame(CLDFEventTriggeredFrame* frame) {
  if (frame == nullptr) return false;
  if (event_triggered_frames_.Insert(frame)) frame->AddFrame(this);
  return true;
}

bool CLDFUnconditionalFrame::RemoveEventTriggeredFrame(CLDFEventTriggeredFrame* frame) {
  if (frame == nullptr) return false;
  if (event_triggered_frames_.Erase(frame)) frame->RemoveFrame(this);
  return true;
}

void CLDFUnconditionalFrame::GetSubscribers(CLDFOrderedSet<CLDFNode*>& subscribers) const {
  for (const auto& entry : signals_) {
    for (CLDFNode* node : entry.first->GetSubscribers()) subscribers.Insert(node);
  }
}

// ---- CLDFSporadicFrame

CLDFSporadicFrame::CLDFSporadicFrame(const std::string& name, const std::vector<CLDFUnconditionalFrame*>& frames)
    : CLDFFrame(name, kLDFFrameSporadic), frames_(frames) {
  std::erase(frames_, nullptr);
  for (CLDFUnconditionalFrame* frame : frames_) ++counts_[frame];
  for (CLDFUnconditionalFrame* frame : frames_) frame->AddSporadicFrame(this);
}

CLDFSporadicFrame::~CLDFSporadicFrame() {
  std::vector<CLDFUnconditionalFrame*> frames;
  frames.swap(frames_);
  counts_.clear();
  for (CLDFUnconditionalFrame* frame : frames) frame->RemoveSporadicFrame(this);
}

bool CLDFSporadicFrame::AddFrame(CLDFUnconditionalFrame* frame) {
  if (frame == nullptr) return false;
  if (counts_[frame] != 0) return true;
  counts_[frame] = 1;
  frames_.push_back(frame);
  frame->AddSporadicFrame(this);
  return true;
}

bool CLDFSporadicFrame::RemoveFrame(CLDFUnconditionalFrame* frame) {
  auto count = counts_.find(frame);
  if (count == counts_.end() || count->second == 0) return false;
  if (--count->second == 0) counts_.erase(count);
  frames_.erase(std::find(frames_.begin(), frames_.end(), frame));
  frame->RemoveSporadicFrame(this);
  return true;
}

// ---- CLDFEventTriggeredFrame

CLDFEventTriggeredFrame::CLDFEventTriggeredFrame(const std::string& name, CLDFScheduleTable* collision_resolving_table,
                                                 uint8_t frame_id)
    : CLDFFrame(name, kLDFFrameEventTriggered), frame_id_(frame_id) {
  SetCollisionResolvingTable(collision_resolving_table);
}

CLDFEventTriggeredFrame::CLDFEventTriggeredFrame(const std::string& name, CLDFScheduleTable* collision_resolving_table,
                                                 uint8_t frame_id, const std::vector<CLDFUnconditionalFrame*>& frames)
    : CLDFEventTriggeredFrame(name, collision_resolving_table, frame_id) {
  for (CLDFUnconditionalFrame* frame : frames) AddFrame(frame);
}

CLDFEventTriggeredFrame::~CLDFEventTriggeredFrame() {
  std::vector<CLDFUnconditionalFrame*> frames;
  frames.swap(frames_);
  counts_.clear();
  for (CLDFUnconditionalFrame* frame : frames) frame->RemoveEventTriggeredFrame(this);
  SetCollisionResolvingTable(nullptr);
}

bool CLDFEventTriggeredFrame::SetCollisionResolvingTable(CLDFScheduleTable* table) {
  if (collision_resolving_table_ != nullptr) collision_resolving_table_->event_triggered_frames_.Erase(this);
  collision_resolving_table_ = table;
  if (table != nullptr) table->event_triggered_frames_.Insert(this);
  return true;
}

bool CLDFEventTriggeredFrame::AddFrame(CLDFUnconditionalFrame* frame) {
  if (frame == nullptr) return false;
  if (counts_[frame] != 0) return true;
  counts_[frame] = 1;
  frames_.push_back(frame);
  frame->AddEventTriggeredFrame(this);
  return true;
}

bool CLDFEventTriggeredFrame::RemoveFrame(CLDFUnconditionalFrame* frame) {
  auto count = counts_.find(frame);
  if (count == counts_.end() || count->second == 0) return false;
  if (--count->second == 0) counts_.erase(count);
  frames_.erase(std::find(frames_.begin(), frames_.end(), frame));
  frame->RemoveEventTriggeredFrame(this);
  return true;
}

// ---- CLDFDiagnosticFrame

CLDFDiagnosticFrame::~CLDFDiagnosticFrame() {
  for (const auto& entry : signals_) entry.first->frames_.Erase(this);
}

bool CLDFDiagnosticFrame::AddSignal(CLDFDiagnosticSignal* signal, uint16_t bit_offset) {
  if (signal == nullptr) return false;
  signals_.emplace_back(signal, bit_offset);
  signal->frames_.Insert(this);
  return true;
}

bool CLDFDiagnosticFrame::RemoveSignal(CLDFDiagnosticSignal* signal) {
  if (signal == nullptr) return false;
  std::erase_if(signals_, [signal](const auto& entry) { return entry.first == signal; });
  signal->frames_.Erase(this);
  return true;
}

uint16_t CLDFDiagnosticFrame::CalculateLength() const {
  uint32_t end_bit = 0;
  for (const auto& entry : signals_) {
    end_bit = std::max<uint32_t>(end_bit, uint32_t{entry.second} + entry.first->GetSize());
  }
  return static_cast<uint16_t>((end_bit + 7) / 8);
}

bool CLDFDiagnosticFrame::IsMasterReq() const { return StartsWith(GetName(), "MasterReq"); }
bool CLDFDiagnosticFrame::IsSlaveResp() const { return StartsWith(GetName(), "SlaveResp"); }

// ---- CLDFScheduleTable

CLDFScheduleTable::CLDFScheduleTable(const std::string& name, const std::vector<CLDFScheduleTableCommand*>& commands)
    : name_(name) {
  for (CLDFScheduleTableCommand* command : commands) AddCommand(command);
}

CLDFScheduleTable::~CLDFScheduleTable() {
  while (!commands_.empty()) {
    CLDFScheduleTableCommand* command = commands_.front();
    commands_.Erase(command);
    command->SetScheduleTable(nullptr);
    delete command;
  }
  while (!event_triggered_frames_.empty()) {
    CLDFEventTriggeredFrame* frame = event_triggered_frames_.front();
    frame->SetCollisionResolvingTable(nullptr);
    event_triggered_frames_.Erase(frame);
  }
}

bool CLDFScheduleTable::AddCommand(CLDFScheduleTableCommand* command) {
  if (command == nullptr) return false;
  if (commands_.Insert(command)) command->SetScheduleTable(this);
  return true;
}

bool CLDFScheduleTable::RemoveCommand(CLDFScheduleTableCommand* command) {
  if (command == nullptr) return false;
  if (commands_.Erase(command) && command->GetScheduleTable() == this) command->SetScheduleTable(nullptr);
  return true;
}

// ---- commands

CLDFScheduleTableCommand::~CLDFScheduleTableCommand() { SetScheduleTable(nullptr); }

bool CLDFScheduleTableCommand::SetScheduleTable(CLDFScheduleTable* table) {
  if (table == schedule_table_) return true;
  CLDFScheduleTable* old = schedule_table_;
  schedule_table_ = nullptr;
  if (old != nullptr) old->RemoveCommand(this);
  schedule_table_ = table;
  if (table != nullptr) table->AddCommand(this);
  return true;
}

CLDFScheduleTableFrameCommand::CLDFScheduleTableFrameCommand(double delay, CLDFFrame* frame)
    : CLDFScheduleTableCommand(delay, kLDFCommandFrame) {
  SetFrame(frame);
}

CLDFScheduleTableFrameCommand::~CLDFScheduleTableFrameCommand() {
  for (const auto& entry : initializers_) entry.first->frame_commands_.Erase(this);
  initializers_.clear();
  overridden_.Clear();
  SetFrame(nullptr);
}

const std::string& CLDFScheduleTableFrameCommand::GetName() const {
  static const std::string kNoFrame = "?NO_FRAME?";
  return frame_ != nullptr ? frame_->GetName() : kNoFrame;
}

bool CLDFScheduleTableFrameCommand::SetFrame(CLDFFrame* frame) {
  if (frame == frame_) return true;
  CLDFFrame* old = frame_;
  frame_ = nullptr;
  if (old != nullptr) old->RemoveFrameCommand(this);
  frame_ = frame;
  if (frame != nullptr) frame->AddFrameCommand(this);
  return true;
}

bool CLDFScheduleTableFrameCommand::SetSignalInitializer(CLDFSignal* signal, CLDFSignalInitializer* initializer) {
  std::unique_ptr<CLDFSignalInitializer> owned(initializer);
  if (owned == nullptr || signal == nullptr) return false;
  const CLDFSignalInitializer* own = signal->GetInitializer();
  if (own == nullptr || own->GetInitializerKind() != owned->GetInitializerKind()) return false;
  if (!overridden_.Insert(signal)) {
    std::erase_if(initializers_, [signal](const auto& entry) { return entry.first == signal; });
  }
  initializers_.emplace_back(signal, std::move(owned));
  signal->frame_commands_.Insert(this);
  return true;
}

bool CLDFScheduleTableFrameCommand::RemoveSignalInitializer(CLDFSignal* signal) {
  if (signal == nullptr) return false;
  if (overridden_.Erase(signal)) {
    std::erase_if(initializers_, [signal](const auto& entry) { return entry.first == signal; });
  }
  signal->frame_commands_.Erase(this);
  return true;
}

CLDFSignalInitializer* CLDFScheduleTableFrameCommand::GetSignalInitializer(CLDFSignal* signal, bool fall_back) const {
  if (signal == nullptr) return nullptr;
  for (const auto& entry : initializers_) {
    if (entry.first == signal) return entry.second.get();
  }
  return fall_back ? signal->GetInitializer() : nullptr;
}

// ---- special commands

CLDFScheduleTableSpecialCommand::~CLDFScheduleTableSpecialCommand() {
  while (!nodes_.empty()) DropNode(nodes_.front());
  while (!frames_.empty()) DropFrame(frames_.front());
}

bool CLDFScheduleTableSpecialCommand::AddNode(CLDFSlaveNode* node) {
  if (node == nullptr) return false;
  nodes_.Insert(node);
  node->special_commands_.Insert(this);
  return true;
}

bool CLDFScheduleTableSpecialCommand::AddFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  frames_.Insert(frame);
  frame->special_commands_.Insert(this);
  return true;
}

void CLDFScheduleTableSpecialCommand::DropNode(CLDFSlaveNode* node) {
  nodes_.Erase(node);
  node->special_commands_.Erase(this);
}

void CLDFScheduleTableSpecialCommand::DropFrame(CLDFFrame* frame) {
  frames_.Erase(frame);
  frame->special_commands_.Erase(this);
}

bool CLDFScheduleTableSpecialCommand::DetachNode(CLDFSlaveNode* node) {
  if (node == nullptr) return false;
  DropNode(node);
  return true;
}

bool CLDFScheduleTableSpecialCommand::DetachFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  DropFrame(frame);
  return true;
}

CLDFScheduleTableNodeCommand::CLDFScheduleTableNodeCommand(double delay, int32_t kind, const std::string& name,
                                                           CLDFSlaveNode* node)
    : CLDFScheduleTableSpecialCommand(delay, kind, name), target_node_(node) {
  AddNode(node);
}

CLDFScheduleTableNodeCommand::~CLDFScheduleTableNodeCommand() {
  if (target_node_ != nullptr) DetachNode(target_node_);
}

bool CLDFScheduleTableNodeCommand::DetachNode(CLDFSlaveNode* node) {
  if (node != nullptr && node == target_node_) target_node_ = nullptr;
  return CLDFScheduleTableSpecialCommand::DetachNode(node);
}

CLDFScheduleTableSpecialCommand_DataDump::CLDFScheduleTableSpecialCommand_DataDump(double delay, CLDFSlaveNode* node,
                                                                                   const uint8_t* data, size_t count)
    : CLDFScheduleTableNodeCommand(delay, kLDFCommandDataDump, "DataDump", node) {
  for (size_t i = 0; data != nullptr && i < std::min(count, data_.size()); ++i) data_[i] = data[i];
}

CLDFScheduleTableSpecialCommand_FreeFormat::CLDFScheduleTableSpecialCommand_FreeFormat(double delay,
                                                                                       const uint8_t* data,
                                                                                       size_t count)
    : CLDFScheduleTableSpecialCommand(delay, kLDFCommandFreeFormat, "FreeFormat") {
  for (size_t i = 0; data != nullptr && i < std::min(count, data_.size()); ++i) data_[i] = data[i];
}

CLDFScheduleTableFrameIdCommand::CLDFScheduleTableFrameIdCommand(double delay, int32_t kind, const std::string& name,
                                                                 CLDFSlaveNode* node, CLDFFrame* frame)
    : CLDFScheduleTableNodeCommand(delay, kind, name, node), frame_(frame) {
  AddFrame(frame);
}

CLDFScheduleTableFrameIdCommand::~CLDFScheduleTableFrameIdCommand() {
  if (frame_ != nullptr) DetachFrame(frame_);
}

bool CLDFScheduleTableFrameIdCommand::DetachFrame(CLDFFrame* frame) {
  if (frame != nullptr && frame == frame_) frame_ = nullptr;
  return CLDFScheduleTableSpecialCommand::DetachFrame(frame);
}
