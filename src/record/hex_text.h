// Bytes as the history, the command line and block files write them: lower-case hex, two digits
// a byte, nothing between.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pemaro {

QString hexText(std::span<const std::uint8_t> bytes);

// Radio addresses as a technician reads them: "0xF80, 0xF81".
QString addressesText(std::span<const int> addresses);

// Only the form hexText writes: an even number of the digits 0-9 and a-f, nothing else.
std::optional<std::vector<std::uint8_t>> bytesFromHexText(QStringView text);

}  // namespace pemaro
