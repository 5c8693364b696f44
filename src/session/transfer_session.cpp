#include "transfer_session.h"

#include "com_port_names.h"

namespace pemaro {

TransferSession::TransferSession(ToolSettings settings, History* history, KnownBlocks& known)
    : settings_(std::move(settings)), history_(history), known_(known) {}

std::optional<TransferRefusal> TransferSession::recordRefusal(Direction direction) const {
  // A write whose record cannot be kept is not sent at all; a read changes nothing and goes on.
  if (direction == Direction::Write && history_ != nullptr) {
    if (QString problem = history_->checkWritable(); !problem.isEmpty())
      return TransferRefusal{TransferRefusal::Rule::WriteRecord, std::move(problem)};
  }
  return std::nullopt;
}

std::optional<TransferRefusal> TransferSession::refusal(const TransferChoice& choice, bool recordChecked) const {
  using Rule = TransferRefusal::Rule;
  // No transfer may start on a word we cannot trust; it is said before anything is opened.
  if (!settings_.error.isEmpty()) return TransferRefusal{Rule::TrustedSettings, settings_.error};
  if (!recordChecked) {
    if (auto refused = recordRefusal(choice.request.direction)) return refused;
  }
  if (choice.port != 0) {
    if (PortDevice target = deviceForPort(settings_, choice.port); !target.error.isEmpty())
      return TransferRefusal{Rule::PortLine, std::move(target.error)};
  }
  return std::nullopt;
}

StartedTransfer TransferSession::start(TransferRunner& runner, const TransferChoice& choice, QObject* parent,
                                       bool recordChecked) const {
  if (auto refused = refusal(choice, recordChecked)) return {nullptr, std::move(refused)};
  const bool onPort = choice.port != 0;
  const JobTarget target{{choice.port, onPort ? deviceForPort(settings_, choice.port).device : choice.device},
                         onPort ? portName(choice.port) : QString::fromStdString(choice.device),
                         choice.unit,
                         choice.run};
  runner.setServiceModeWord(settings_.serviceModeWord);
  auto job = std::make_unique<TransferJob>(runner, history_, known_, target, parent);
  // With a history to keep, the block a write replaces must be in it before the write goes out.
  job->start(choice.request, {choice.backup, choice.verify, history_ != nullptr});
  return {std::move(job), std::nullopt};
}

}  // namespace pemaro
