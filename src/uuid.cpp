// Record identifiers: drawing the 16 bytes and writing their 36-character text.
// Only the kernel's secure random bytes ever become an identifier: getrandom first, then
// "/dev/urandom"; when neither can deliver, the caller gets RandomSourceUnavailable rather
// than a weaker identifier. The text form is 16 table-driven steps with no allocation.
#include "uuid.hpp"

#include <fcntl.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "platform/files.hpp"

namespace korvane {

namespace {

// The digit for a nibble value v is hex[v]; lower case only.
constexpr std::string_view hex = "0123456789abcdef";

// Text position of the high digit of byte j.
constexpr std::array<std::uint8_t, 16> encoded_pos{0,  2,  4,  6,  9,  11, 14, 16,
                                                   19, 21, 24, 26, 28, 30, 32, 34};

constexpr std::array<std::uint8_t, 4> dash_pos{8, 13, 18, 23};

std::atomic<RandomSource> random_source{&osRandomBytes};

// Fills what is left of `out` from getrandom; gives how many bytes it managed, so that a
// failure part-way leaves only the rest to the fallback.
std::size_t fillFromGetrandom(std::span<std::uint8_t> out) noexcept {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;  // a source that gives nothing would hold the run here for ever
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

Result<void> fillFromUrandom(std::span<std::uint8_t> out) noexcept {
  auto fd = openFile("/dev/urandom", O_RDONLY);
  if (!fd) return fail(Error::RandomSourceUnavailable);
  std::size_t filled = 0;
  while (filled < out.size()) {
    const std::span<char> rest(reinterpret_cast<char*>(out.data()) + filled, out.size() - filled);
    const auto got = readSome(fd->get(), rest);
    // An end of file from a random device means it cannot be trusted to deliver.
    if (!got || *got == 0) return fail(Error::RandomSourceUnavailable);
    filled += *got;
  }
  return {};
}

}  // namespace

Result<void> osRandomBytes(std::span<std::uint8_t> out) noexcept {
  const std::size_t filled = fillFromGetrandom(out);
  if (filled == out.size()) return {};
  return fillFromUrandom(out.subspan(filled));
}

void setRandomSource(RandomSource source) noexcept {
  random_source.store(source != nullptr ? source : &osRandomBytes);
}

Result<UUID> UUID::init() noexcept {
  UUID uuid;
  TRY(random_source.load()(uuid.bytes));
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

UUID::Text UUID::format_uuid() const noexcept {
  Text text;
  for (const std::uint8_t p : dash_pos) text.chars[p] = '-';
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    const std::size_t p = encoded_pos[j];
    text.chars[p] = hex[bytes[j] >> 4];
    text.chars[p + 1] = hex[bytes[j] & 0x0F];
  }
  return text;
}

}  // namespace korvane
