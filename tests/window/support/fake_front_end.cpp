/*
 * Records what the core asks of the front end and drives it as a toolkit would. Close requests go
 * through the core's CloseRequest, and each event pass runs the reader threads' queued calls and,
 * unless excluded, the test's queued input.
 */
#include "window/support/fake_front_end.h"

#include <algorithm>
#include <stdexcept>

#include "platform/thread/loop_thread.h"

namespace windowtest {

bool FakeFrontEnd::RequestClose() {
  // A refused close leaves closed as it was.
  if (!core->CloseRequest()) return false;
  closed = true;
  return true;
}

std::string FakeFrontEnd::FieldText(ControlId field) const {
  const auto it = fields.find(field);
  // Uses find, so reading a field never set gives "" without adding it to the map.
  return it == fields.end() ? std::string() : it->second;
}

void FakeFrontEnd::SetFieldText(ControlId field, const std::string& text) { fields[field] = text; }

std::optional<std::vector<std::string>> FakeFrontEnd::RunOpenDialog(
    const OpenDialogDescription& dialog) {
  ++dialogRuns;
  dialogFilters.emplace_back(dialog.filter);
  if (whileDialogOpen) whileDialogOpen();
  return chosenFiles;
}

void FakeFrontEnd::ShowMessage(const std::string& text) {
  messages.push_back(text);
  if (whileMessageOpen) whileMessageOpen();
}

void FakeFrontEnd::ShowError(const std::string& text) { errors.push_back(text); }

void FakeFrontEnd::SetGaugeMax(std::int64_t max) {
  gaugeMax = max;
  // Progress is kept within 0..max: max 50 with progress 80 gives 50, and a negative max gives 0.
  gaugeProgress = std::clamp<std::int64_t>(gaugeProgress, 0, std::max<std::int64_t>(max, 0));
}

void FakeFrontEnd::SetGaugeProgress(std::int64_t progress) {
  gaugeProgress = std::clamp<std::int64_t>(progress, 0, std::max<std::int64_t>(gaugeMax, 0));
}

void FakeFrontEnd::SetPanelText(int panel, const std::string& text) {
  // Any panel other than 0 goes to the second slot.
  panels[panel == 0 ? 0 : 1] = text;
}

void FakeFrontEnd::ProcessEvents(EventPass pass) {
  passes.push_back(pass);
  int happened = threadqueue::RunQueuedCalls();
  if (pass != EventPass::WithoutUserInput) {
    while (!userInput.empty()) {
      // Input queued by an input runs within the same pass, because the loop checks the deque
      // again.
      const std::function<void()> input = std::move(userInput.front());
      userInput.pop_front();
      input();
      ++happened;
    }
  }
  // The clock moves on by fastForwardStep only after a pass that ran nothing.
  if (happened == 0 && fastForwardWhen && fastForwardWhen()) skew += fastForwardStep;
}

void FakeFrontEnd::CloseWindow() {
  ++closeWindowCalls;
  // Goes the same way as the close box, so the core's CloseRequest decides.
  RequestClose();
}

}  // namespace windowtest
