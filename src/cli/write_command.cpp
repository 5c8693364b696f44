#include <algorithm>

#include "band_codec.h"
#include "cli_app.h"
#include "commands.h"
#include "console.h"
#include "failure_words.h"
#include "write_preparation.h"

namespace pemaro::cli {

int runWriteCommand(const Options& options, const ToolSettings& settings) {
  // What the window's Write sends after this edition was chosen.
  BandBlock block{};
  const auto& bytes = presetOf(*options.edition).bytes;
  std::copy(bytes.begin(), bytes.end(), block.begin());
  const WritePreparation preparation = prepareWrite(block, *options.edition);
  if (preparation.refusal) {
    err(QStringLiteral("the limits are refused: %1; nothing was written")
            .arg(limitCheckWords(*preparation.refusal, decodeBands(block).limits)));
    return kRefused;
  }
  History history;
  return runTransferCommand(options, settings, preparation.request, history);
}

}  // namespace pemaro::cli
