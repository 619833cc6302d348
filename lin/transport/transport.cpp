/*
 * Queues sequences and variable changes for a transport, and hands them back when they are done.
 * StartSequence and QueueVarChange reset an object, append it to its queue under lock_, mark it
 * queued, and then call the On*Queued hook outside the lock. Workers take entries with PopNext*.
 * Every finished, removed or cancelled entry goes through Notify*Done, which runs the user
 * callback, clears the queued flag, deletes auto-delete objects, and for sequences sets handback_
 * so that WaitForSequence wakes. Log entries pass to the log callback, which may keep them;
 * otherwise they are deleted.
 */
#include "lin/transport/transport.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/event.h"

namespace {
std::unique_ptr<uint8_t[]> CopyBytes(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length == 0) return nullptr;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
  std::memcpy(copy.get(), bytes, length);
  return copy;
}
}  // namespace

CLINTransportLogEntry_BusAction::CLINTransportLogEntry_BusAction(int32_t source, uint32_t entry_number,
                                                                 uint32_t sequence_tag, int32_t step_index,
                                                                 uint64_t time, uint32_t aux_value,
                                                                 uint32_t break_length, const uint8_t* tx,
                                                                 uint32_t tx_length, const uint8_t* rx,
                                                                 uint32_t rx_length)
    : CLINTransportLogEntry(kLINLogEntryTypeBusAction, source, entry_number, sequence_tag, step_index, time),
      aux_value_(aux_value),
      break_length_(break_length),
      tx_(CopyBytes(tx, tx_length)),
      rx_(CopyBytes(rx, rx_length)) {
  // Lengths are recorded only when a copy was made, so a null or empty buffer never comes with a
  // non-zero length.
  if (tx_ != nullptr) tx_length_ = tx_length;
  if (rx_ != nullptr) rx_length_ = rx_length;
}

CLINTransport::CLINTransport(CLINTransportConfig* /*config*/, COSAReporter* parent) : COSAReporter("LINTR", parent) {}

CLINTransport::~CLINTransport() {
  COSALock lock(lock_);
  // Both helpers and the done notifications take lock_ again while it is held here. Each cancelled
  // entry runs the done callback, and auto-delete entries are deleted.
  CancelQueuedSequences();
  CancelQueuedVarChanges();
}

bool CLINTransport::SetLogMask(uint32_t mask) {
  log_mask_ = mask;
  return true;
}

bool CLINTransport::SetPowerPulseDuration(uint64_t duration_us) {
  power_pulse_duration_ = duration_us;
  return true;
}

bool CLINTransport::SetBaudrate(uint32_t baud) {
  baudrate_ = baud;
  return true;
}

bool CLINTransport::SetDefaultDataStepDelay(uint64_t delay_us) {
  default_data_step_delay_ = delay_us;
  return true;
}

bool CLINTransport::SetBreakLength(uint32_t bits) {
  break_length_ = bits;
  return true;
}

CLINTransportSequence* CLINTransport::CreateSequence(uint32_t tag, bool auto_delete) {
  // The caller owns the new sequence until it is queued; an auto-delete one is deleted by
  // NotifySequenceDone.
  return new CLINTransportSequence(tag, auto_delete);
}

bool CLINTransport::DeleteSequence(CLINTransportSequence* sequence) {
  // A queued sequence may be in a worker's hands, so it is refused here.
  if (sequence == nullptr || sequence->IsQueued()) return false;
  delete sequence;
  return true;
}

CLINTransportSequenceVarChange* CLINTransport::CreateVarChange(int32_t mode, uint32_t sequence_tag, bool auto_delete) {
  return new CLINTransportSequenceVarChange(mode, sequence_tag, auto_delete);
}

bool CLINTransport::DeleteVarChange(CLINTransportSequenceVarChange* change) {
  if (change == nullptr || change->IsQueued()) return false;
  delete change;
  return true;
}

void CLINTransport::SetSequenceDoneCallback(CLINTransportSequenceDoneCallback callback, uintptr_t user) {
  COSALock lock(lock_);
  sequence_done_callback_ = callback;
  sequence_done_user_ = user;
}

void CLINTransport::SetVarChangeDoneCallback(CLINTransportVarChangeDoneCallback callback, uintptr_t user) {
  COSALock lock(lock_);
  var_change_done_callback_ = callback;
  var_change_done_user_ = user;
}

void CLINTransport::SetLogEntryCallback(CLINTransportLogEntryCallback callback, uintptr_t user) {
  COSALock lock(lock_);
  log_entry_callback_ = callback;
  log_entry_user_ = user;
}

bool CLINTransport::StartSequence(CLINTransportSequence* sequence) {
  {
    COSALock lock(lock_);
    if (sequence == nullptr || sequence->IsQueued()) return false;
    // Reset before queueing, so a sequence that is started again begins from its initial values.
    sequence->Reset();
    // Queued before it is marked: one the queue had no room for stays the caller's.
    sequences_.push_back(sequence);
    sequence->SetQueued(true);
    sequence->SetState(TSS_WAITING, 0, -1);
  }
  // Runs outside lock_; its result becomes the result of StartSequence.
  return OnSequenceQueued();
}

bool CLINTransport::QueueVarChange(CLINTransportSequenceVarChange* change) {
  // The short-circuit calls the hook only when the change really entered the queue.
  return EnqueueVarChange(change) && OnVarChangeQueued();
}

bool CLINTransport::EnqueueVarChange(CLINTransportSequenceVarChange* change) {
  COSALock lock(lock_);
  if (change == nullptr || change->IsQueued()) return false;
  change->Reset();
  var_changes_.push_back(change);
  change->SetQueued(true);
  change->SetState(VCS_QUEUED, 0, -1);
  return true;
}

bool CLINTransport::SetVariable(uint32_t sequence_tag, uint32_t variable_id, int32_t value) {
  // Mode 1, auto-delete change. The unique_ptr deletes it on every path that fails before it is
  // queued.
  std::unique_ptr<CLINTransportSequenceVarChange> change(CreateVarChange(1, sequence_tag, true));
  if (change == nullptr) return false;
  change->AddValue(variable_id, value);
  if (!EnqueueVarChange(change.get())) return false;
  change.release();  // queued: the transport deletes it once it is done
  // If the hook fails, the change stays queued and is still deleted by the transport when it is
  // handed back.
  return OnVarChangeQueued();
}

bool CLINTransport::RemoveQueuedSequences(uint32_t tag) {
  COSALock lock(lock_);
  bool removed = false;
  for (auto it = sequences_.begin(); it != sequences_.end();) {
    if ((*it)->GetTag() != tag) {
      ++it;
      continue;
    }
    CLINTransportSequence* sequence = *it;
    sequences_.erase(it);
    sequence->SetState(TSS_IGNORED, 0, -1);
    NotifySequenceDone(sequence);
    removed = true;
    // Erase invalidates the iterator, and the callback may have altered sequences_. Starting over
    // from the front is correct because every match found so far has already been removed.
    it = sequences_.begin();  // a callback may have changed the queue
  }
  return removed;
}

bool CLINTransport::RemoveQueuedSequence(CLINTransportSequence* sequence) {
  COSALock lock(lock_);
  const auto it = std::find(sequences_.begin(), sequences_.end(), sequence);
  // A sequence a worker has already popped is not in sequences_, so it is not found here and false
  // is returned.
  if (sequence == nullptr || it == sequences_.end()) return false;
  sequences_.erase(it);
  sequence->SetState(TSS_IGNORED, 0, -1);
  NotifySequenceDone(sequence);
  return true;
}

void CLINTransport::CancelQueuedSequences() {
  COSALock lock(lock_);
  while (!sequences_.empty()) {
    CLINTransportSequence* sequence = sequences_.front();
    sequences_.pop_front();
    sequence->SetState(TSS_IGNORED, 0, -1);
    NotifySequenceDone(sequence);
  }
}

void CLINTransport::CancelQueuedVarChanges() {
  COSALock lock(lock_);
  while (!var_changes_.empty()) {
    CLINTransportSequenceVarChange* change = var_changes_.front();
    var_changes_.pop_front();
    change->SetState(VCS_CANCELLED, 0, -1);
    NotifyVarChangeDone(change);
  }
}

void CLINTransport::CancelSequences() {
  CancelQueuedSequences();
  // The queue is emptied first; OnSequencesCancelled then deals with whatever has already been
  // popped.
  OnSequencesCancelled();
}

void CLINTransport::CancelVarChanges() {
  CancelQueuedVarChanges();
  OnVarChangesCancelled();
}

void CLINTransport::ClearLog() { ClearLogQueue(); }

bool CLINTransport::WaitForSequence(CLINTransportSequence* sequence, uint32_t poll_ms, platform::Event* stop) {
  if (sequence == nullptr) return false;
  for (;;) {
    // Reset before looking: a hand-back after the look sets the event again and ends the wait.
    handback_.Reset();
    if (!sequence->IsQueued()) return true;
    // A closed transport runs nothing: take the sequence back instead of waiting for ever. One that
    // a worker has already taken up is still handed back by it (Close joins the worker).
    if (!IsOpen() && RemoveQueuedSequence(sequence)) return false;
    // The product is computed in 64 bits: 5,000,000 ms gives 5e9 us, which would overflow 32 bits.
    const uint64_t bound_us = uint64_t{poll_ms} * 1000;
    if (stop != nullptr) {
      // A result of 0 is taken as the first event in the list, stop, having fired. The wait then
      // ends with false and the sequence is still queued.
      if (platform::WaitAnyMicroseconds({stop, &handback_}, bound_us) == 0) return false;
    } else {
      // Without a stop event the wait ends only on a hand-back, a closed transport, or a poll
      // timeout followed by another look.
      handback_.WaitMicroseconds(bound_us);
    }
  }
}

CLINTransportSequence* CLINTransport::PopNextSequence() {
  COSALock lock(lock_);
  if (sequences_.empty()) return nullptr;
  CLINTransportSequence* sequence = sequences_.front();
  // First in, first out: sequences run in the order they were started.
  sequences_.pop_front();
  return sequence;
}

CLINTransportSequenceVarChange* CLINTransport::PopNextVarChange() {
  COSALock lock(lock_);
  if (var_changes_.empty()) return nullptr;
  CLINTransportSequenceVarChange* change = var_changes_.front();
  var_changes_.pop_front();
  return change;
}

void CLINTransport::NotifySequenceDone(CLINTransportSequence* sequence) {
  if (sequence == nullptr) return;
  // Read before the flag drops: from then on the owner may delete a sequence that is not
  // auto-delete.
  const bool auto_delete = sequence->IsAutoDelete();
  {
    COSALock lock(lock_);
    // The callback runs under lock_ and while the sequence still counts as queued, so the user
    // cannot delete it from inside the callback.
    if (sequence_done_callback_ != nullptr) sequence_done_callback_(this, sequence, sequence_done_user_);
  }
  sequence->SetQueued(false);
  // The flag stored earlier is used, because the sequence may already be gone once the queued flag
  // dropped.
  if (auto_delete) delete sequence;
  // Wakes every WaitForSequence; each one checks its own sequence's flag again.
  handback_.Set();
}

void CLINTransport::NotifyVarChangeDone(CLINTransportSequenceVarChange* change) {
  if (change == nullptr) return;
  const bool auto_delete = change->IsAutoDelete();
  {
    COSALock lock(lock_);
    if (var_change_done_callback_ != nullptr) var_change_done_callback_(this, change, var_change_done_user_);
  }
  change->SetQueued(false);
  // Unlike sequences, variable changes do not set handback_, so no waiter is woken.
  if (auto_delete) delete change;
}

void CLINTransport::DeliverLogEntry(CLINTransportLogEntry* entry) {
  if (entry == nullptr) return;
  bool kept = false;
  {
    COSALock lock(lock_);
    // A true return means the callback keeps the entry and must free it later, for example through
    // DeleteLogEntry.
    if (log_entry_callback_ != nullptr) kept = log_entry_callback_(this, entry, log_entry_user_);
  }
  if (!kept) delete entry;
}

void CLINTransport::DeleteLogEntry(CLINTransportLogEntry* entry) { delete entry; }

size_t CLINTransport::GetQueuedSequenceCount() {
  COSALock lock(lock_);
  return sequences_.size();
}

size_t CLINTransport::GetQueuedVarChangeCount() {
  COSALock lock(lock_);
  return var_changes_.size();
}

bool CLINTransport::SettleUnlessCancelled(uint64_t ms) {
  if (open_cancel_ == nullptr) {
    platform::SleepMilliseconds(ms);
    return true;
  }
  // A true result means the full time passed without the cancel event firing. Otherwise the open
  // fails with a refused report.
  if (platform::SleepUnlessSignalled(*open_cancel_, ms * 1000)) return true;
  ReportError(kLINReportRefused, "Open cancelled.");
  return false;
}
