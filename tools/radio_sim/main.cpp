// pemaro-radio-sim: a simulated radio on a pseudo-terminal, for demos and manual tests.
// Prints "device: /dev/pts/N" once the line is ready and runs until SIGINT or SIGTERM
// (or until stdin closes, with --exit-on-stdin-eof).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pty_radio.h"

namespace {

using pemaro::BandBlock;
using pemaro::sim::SimConfig;

// Printed as it stands by fputs when help is asked for. Parse does not consult this text, so an
// option added or a default changed there has to be edited here as well.
constexpr const char* kUsage = R"(Usage: pemaro-radio-sim [options]
A simulated radio on a pseudo-terminal. Prints "device: /dev/pts/N" on stdout once ready,
then runs until SIGINT or SIGTERM (exit status 0).

Radio:
  --edition KA|KB|KC    band block of this edition, its edition mark at 0xF86 (default KA)
  --no-mark             with --edition: leave 0xF86 zero
  --band-bytes HEX      the 16 band-block bytes 0xF80..0xF8F as 32 hex digits
  --format-code N       identify reply R1, 0..255 (default 3)
  --identify-bytes HEX  identify reply R0,R2..R6 as 12 hex digits (default zeros)
  --word WORD           service-mode word, 7 letters A-Z (default KESTRAL)
Faults:
  --silent              never answer: the echo alone, a cable with no radio on it
  --wrong-handshake     answer the handshake with 0x15
  --wrong-block         answer read requests and write packets with 0x15 first (writes not stored)
  --forget-writes       acknowledge write packets but store nothing
  --unanswered-writes   store write packets but never acknowledge them
  --write-answer HEX    store write packets and answer them with this byte, not 0x06
  --no-echo             the line does not echo (with --silent: no cable at all)
  --garble-echo         the adapter changes the echo too, as --garble says (shift by default)
  --garble ff|00|shift  every byte the radio sends arrives as 0xFF, as 0x00, or shifted one bit
                        up as at a wrong line speed (the echo stays intact)
  --garble-reads HEX    the nth read reply's first data byte arrives XOR the nth byte of HEX
                        (00: untouched), a flaky line; the memory stays as it is
  --noise N             N garbage bytes after the echo, before each reply
  --noisy-replies N     the noise before the first N replies only
  --hangup-after N      cut the line after N packets (the device vanishes)
  --hangup-grace MS     time after the last reply before the cut (default 200)
  --delay MS            start each reply MS milliseconds late
  --split N             send replies in pieces of N bytes ...
  --split-gap MS        ... MS milliseconds apart (default 20)
  --no-pacing           echo and replies at once instead of at 9600 baud
Running:
  --record FILE         append each received packet to FILE as a line of hex
  (SIGUSR1 takes the radio off the cable, leaving its echo alone, and prints
  "radio N off: block HEX, packets P, writes W"; SIGUSR2 puts a new radio of the
  options above on, with its own memory, and prints "radio N on")
  --exit-on-stdin-eof   also exit when stdin closes
  --help                this text
)";

// What Parse hands to main. The config is used again for every radio put on by SIGUSR2, so it must
// stay as parsed while the program runs.
struct Options {
  SimConfig config;
  // Empty means that no packets are recorded.
  std::string record;
  bool exitOnStdinEof = false;
};

// Ends the parsing from any depth. An empty text is not an error but the request for help: main
// tells the two apart by the first character of what().
class UsageError : public std::exception {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Accepts a number only when it fills the whole text: "12x" stops at the x and is refused, as are
// an empty text and a value too large for int. Both limits are themselves allowed.
int ParseInt(std::string_view option, std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
    throw UsageError(std::string(option) + ": expected a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", got \"" + std::string(text) + "\"");
  return value;
}

// Spaces and colons are dropped first, so "0F:80" with a count of 2 becomes "0F80" and gives 0x0F,
// 0x80. The result has exactly `count` bytes, or a UsageError is thrown.
std::vector<std::uint8_t> ParseHex(std::string_view option, std::string_view text, std::size_t count) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != ':') digits.push_back(c);
  std::vector<std::uint8_t> bytes;
  // The loop reads two characters per byte without looking for the end, so the length must match
  // before it starts. A wrong length leaves `bytes` empty for the size check below to report.
  if (digits.size() == count * 2) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t b = 0;
      const char* first = digits.data() + 2 * i;
      const auto [end, ec] = std::from_chars(first, first + 2, b, 16);
      // A pair such as "0G" parses as one digit and stops early, which the end pointer shows.
      // Breaking off leaves `bytes` short, and the size check below turns that into the error.
      if (ec != std::errc{} || end != first + 2) break;
      bytes.push_back(b);
    }
  }
  if (bytes.size() != count)
    throw UsageError(std::string(option) + ": expected " + std::to_string(count) + " bytes as " +
                     std::to_string(count * 2) + " hex digits, got \"" + std::string(text) + "\"");
  return bytes;
}

// Options are taken from left to right, and a repeated one overrides its earlier value. The band
// block is settled after the loop, so --no-mark counts whether it comes before or after --edition.
Options Parse(int argc, char** argv) {
  Options o;
  std::optional<std::string> edition;
  std::optional<std::vector<std::uint8_t>> bandBytes;
  bool withMark = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Steps `i` onto the value, so that the loop's own increment then passes over it. Every call
    // consumes an argument: a branch that needs its value twice must keep it in a variable. `arg`
    // goes on naming the option, for the messages.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    // The help request ends the parsing here, so mistakes further along the command line are not
    // reported.
    if (arg == "--help" || arg == "-h")
      throw UsageError("");
    else if (arg == "--edition")
      edition = std::string(value());
    else if (arg == "--no-mark")
      withMark = false;
    else if (arg == "--band-bytes")
      bandBytes = ParseHex(arg, value(), pemaro::kBandBlockLength);
    else if (arg == "--format-code")
      o.config.formatCode = static_cast<std::uint8_t>(ParseInt(arg, value(), 0, 255));
    else if (arg == "--identify-bytes") {
      const auto b = ParseHex(arg, value(), 6);
      std::copy(b.begin(), b.end(), o.config.identifyOther.begin());
    } else if (arg == "--word")
      o.config.serviceModeWord = std::string(value());
    else if (arg == "--silent")
      o.config.silent = true;
    else if (arg == "--wrong-handshake")
      o.config.wrongHandshake = true;
    else if (arg == "--wrong-block")
      o.config.wrongBlockReply = true;
    else if (arg == "--forget-writes")
      o.config.forgetWrites = true;
    else if (arg == "--unanswered-writes")
      o.config.unansweredWrites = true;
    else if (arg == "--write-answer")
      o.config.writeAnswer = ParseHex(arg, value(), 1).front();
    else if (arg == "--no-echo")
      o.config.echo = false;
    else if (arg == "--garble-echo")
      o.config.garbleEcho = true;
    else if (arg == "--garble") {
      const std::string_view kind = value();
      if (kind == "ff")
        o.config.garble = pemaro::sim::Garble::AllOnes;
      else if (kind == "00")
        o.config.garble = pemaro::sim::Garble::AllZeros;
      else if (kind == "shift")
        o.config.garble = pemaro::sim::Garble::Shifted;
      else
        throw UsageError("--garble: expected ff, 00 or shift, got \"" + std::string(kind) + "\"");
    } else if (arg == "--garble-reads") {
      // The count comes from the text itself, so the list may cover any number of replies: "0040"
      // gives two bytes, which leave the first read reply alone and flip one bit (0x40) in the
      // second.
      const std::string_view hex = value();
      o.config.readDataXor = ParseHex(arg, hex, hex.size() / 2);
    } else if (arg == "--noise")
      o.config.noiseBytes = ParseInt(arg, value(), 0, 64);
    else if (arg == "--noisy-replies")
      o.config.noisyReplies = ParseInt(arg, value(), 0, 1000000);
    else if (arg == "--hangup-after")
      o.config.hangUpAfter = ParseInt(arg, value(), 0, 1000000);
    else if (arg == "--hangup-grace")
      o.config.hangUpGraceMs = ParseInt(arg, value(), 0, 60000);
    else if (arg == "--delay")
      o.config.replyDelayMs = ParseInt(arg, value(), 0, 600000);
    else if (arg == "--split")
      o.config.splitBytes = ParseInt(arg, value(), 0, 1000);
    else if (arg == "--split-gap")
      o.config.splitGapMs = ParseInt(arg, value(), 0, 60000);
    else if (arg == "--no-pacing")
      o.config.pacing = false;
    else if (arg == "--record")
      o.record = std::string(value());
    else if (arg == "--exit-on-stdin-eof")
      o.exitOnStdinEof = true;
    else
      throw UsageError("unknown option " + std::string(arg));
  }
  if (edition && bandBytes) throw UsageError("--edition and --band-bytes exclude each other");
  if (bandBytes) {
    std::copy(bandBytes->begin(), bandBytes->end(), o.config.bandBlock.begin());
  } else {
    // With neither option given the radio is a KA. The mark setting matters on this path alone:
    // bytes from --band-bytes are taken exactly as typed.
    const std::string name = edition.value_or("KA");
    const std::optional<pemaro::Edition> found = pemaro::editionNamed(name);
    if (!found) throw UsageError("--edition: expected KA, KB or KC, got \"" + name + "\"");
    o.config.bandBlock = pemaro::sim::BandBlockFor(pemaro::presetOf(*found), withMark);
  }
  return o;
}

// Carries signals into the poll loop as bytes: the handler writes to [1], main reads from [0]. It
// is global because a handler receives nothing but the signal number.
int signalPipe[2] = {-1, -1};

// Does no more than write one byte, since printing or swapping radios is not allowed inside a
// signal handler. errno is put back because the signal may land between a failing call in main and
// its look at errno. SIGINT and SIGTERM both become 'q'.
extern "C" void OnSignal(int signal) {
  const int saved = errno;
  const char b = signal == SIGUSR1 ? 'o' : signal == SIGUSR2 ? 'n' : 'q';
  [[maybe_unused]] auto n = ::write(signalPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

// Exit status 2 stands for a bad command line, 1 for a failure while setting up or running, 0 for
// help and an ordinary stop.
int main(int argc, char** argv) {
  Options options;
  try {
    options = Parse(argc, argv);
  } catch (const UsageError& e) {
    if (*e.what() == '\0') {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "pemaro-radio-sim: %s (see --help)\n", e.what());
    return 2;
  }
  try {
    // Built just to have the configuration checked before a file or a pseudo-terminal is opened.
    // An invalid_argument caught here counts as a usage error; from the PtyRadio below it would
    // end with status 1.
    pemaro::sim::SimRadio check(options.config);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "pemaro-radio-sim: %s (see --help)\n", e.what());
    return 2;
  }

  std::ofstream record;
  if (!options.record.empty()) {
    record.open(options.record, std::ios::app);
    if (!record) {
      std::fprintf(stderr, "pemaro-radio-sim: cannot open %s: %s\n", options.record.c_str(), std::strerror(errno));
      return 1;
    }
  }

  // The pipe has to exist before the handlers are installed, because they write to it.
  if (::pipe(signalPipe) != 0) {
    std::perror("pemaro-radio-sim: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGUSR1, &action, nullptr);
  ::sigaction(SIGUSR2, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    // The callback holds `record` by reference; the stream is declared outside this block and so
    // outlives the radio. A byte 0x57 is written as "57", high half first, and the flush lets a
    // reader follow the file while the program runs.
    pemaro::sim::PtyRadio radio(options.config, [&record](const std::vector<std::uint8_t>& packet) {
      if (!record.is_open()) return;
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string line;
      for (std::uint8_t b : packet) {
        line.push_back(kHex[b >> 4]);
        line.push_back(kHex[b & 0x0F]);
      }
      record << line << '\n' << std::flush;
    });
    std::printf("device: %s\n", radio.DevicePath().c_str());
    // Into a pipe stdout is buffered in full: without the flush a script waiting for the device
    // path would not see it.
    std::fflush(stdout);

    bool reportedHangUp = false;
    int radioNumber = 1;
    // Makes repeated signals harmless: SIGUSR1 with the radio already off, or SIGUSR2 with one on,
    // changes and prints nothing.
    bool radioOn = true;
    for (;;) {
      // Built anew each turn so that revents starts at zero; after an interrupted poll no stale
      // event is acted on. The pipe is always entry 0, stdin entry 1 when it is watched.
      std::vector<pollfd> fds{{signalPipe[0], POLLIN, 0}};
      if (options.exitOnStdinEof) fds.push_back({STDIN_FILENO, POLLIN, 0});
      // The timeout is there for the hang-up check at the end of the loop, which no descriptor
      // here announces.
      const int ready = ::poll(fds.data(), fds.size(), 200);
      // An interruption by a signal is expected: the handler's byte is waiting in the pipe, and
      // the next turn finds it.
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        char what = 'q';
        // One byte is taken per turn, so signals that queued up are handled one after another in
        // the order they were written.
        if (::read(signalPipe[0], &what, 1) != 1 || what == 'q') break;
        // A bench swapping radios on one cable: one off (the cable left bare), then the next on.
        if (what == 'o' && radioOn) {
          const pemaro::sim::SimRadio off = radio.SwapRadio(std::nullopt);
          std::size_t writes = 0;
          // Counts the write packets received, whether or not the radio stored or acknowledged
          // them. The emptiness test must come before the look at the first byte.
          for (const auto& packet : off.Received()) writes += !packet.empty() && packet[0] == 'W';
          std::string block;
          for (std::size_t i = 0; i < pemaro::kBandBlockLength; ++i) {
            static constexpr char kHex[] = "0123456789abcdef";
            const std::uint8_t b = off.Memory()[pemaro::kBandBlockStart + i];
            block.push_back(kHex[b >> 4]);
            block.push_back(kHex[b & 0x0F]);
          }
          std::printf("radio %d off: block %s, packets %zu, writes %zu\n", radioNumber, block.c_str(),
                      off.Received().size(), writes);
          radioOn = false;
        } else if (what == 'n' && !radioOn) {
          // Starts from the command line's configuration, so nothing written to the previous radio
          // carries over. The first swap prints "radio 2 on", as the number is raised before
          // printing.
          radio.SwapRadio(options.config);
          std::printf("radio %d on\n", ++radioNumber);
          radioOn = true;
        }
        std::fflush(stdout);
        continue;
      }
      // A closed pipe may report POLLHUP without POLLIN, so both lead to the read, whose result of
      // 0 then shows the end.
      if (fds.size() > 1 && fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[256];
        // Input has to be drained even though it is ignored, or poll would return at once on every
        // turn.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;  // stdin closed; what was read otherwise is ignored
      }
      // Reported once. The program goes on running after the cut, until a signal or the end of
      // stdin stops it.
      if (!reportedHangUp && radio.HungUp()) {
        std::fprintf(stderr, "pemaro-radio-sim: line cut after %d packets\n", options.config.hangUpAfter);
        reportedHangUp = true;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pemaro-radio-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
