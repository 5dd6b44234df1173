#pragma once
// ZIP archives written byte by byte for the unpacker's tests, so that names, file types and
// sizes in the headers can be anything an attacker could put there.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vindle_test {

struct ZipEntry {
  std::string name;
  std::string data;               // as stored in the archive: plain, or raw deflate when deflated
  std::uint32_t size = 0;         // what the headers announce when inflated
  std::uint32_t crc = 0;
  bool deflated = false;
  std::uint32_t unix_mode = 0;    // 0: made on a system without Unix modes
};

inline ZipEntry stored(std::string name, std::string data, std::uint32_t unix_mode = 0100644) {
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const auto size = static_cast<std::uint32_t>(data.size());
  return ZipEntry{std::move(name), std::move(data), size, crc, false, unix_mode};
}

// Raw deflate of `megabytes` MiB of zeros, built from one flushed block repeated: cheap to
// make however large it inflates.
inline std::string deflated_zeros(std::size_t megabytes) {
  const std::string zeros(1 << 20, '\0');
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string block(64 * 1024, '\0');
  const auto run = [&](const std::string& input, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    std::string out;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(block.data());
      stream.avail_out = static_cast<uInt>(block.size());
      deflate(&stream, flush);
      out.append(block.data(), block.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    return out;
  };
  const std::string one = run(zeros, Z_FULL_FLUSH);  // the same bytes every time after a full flush
  std::string all;
  for (std::size_t i = 0; i < megabytes; ++i) all += one;
  all += run(std::string(), Z_FINISH);
  deflateEnd(&stream);
  return all;
}

inline std::string zip_archive(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  const auto u16 = [](std::string& to, std::uint32_t v) { to += static_cast<char>(v & 0xFF); to += static_cast<char>(v >> 8 & 0xFF); };
  const auto u32 = [&](std::string& to, std::uint32_t v) { u16(to, v & 0xFFFF); u16(to, v >> 16); };
  for (const ZipEntry& entry : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto method = entry.deflated ? 8u : 0u;
    u32(out, 0x04034b50); u16(out, 20); u16(out, 0); u16(out, method); u16(out, 0); u16(out, 0);
    u32(out, entry.crc); u32(out, static_cast<std::uint32_t>(entry.data.size())); u32(out, entry.size);
    u16(out, static_cast<std::uint32_t>(entry.name.size())); u16(out, 0);
    out += entry.name;
    out += entry.data;
    u32(directory, 0x02014b50); u16(directory, entry.unix_mode ? 0x0314 : 0x0014); u16(directory, 20);
    u16(directory, 0); u16(directory, method); u16(directory, 0); u16(directory, 0);
    u32(directory, entry.crc); u32(directory, static_cast<std::uint32_t>(entry.data.size())); u32(directory, entry.size);
    u16(directory, static_cast<std::uint32_t>(entry.name.size())); u16(directory, 0); u16(directory, 0);
    u16(directory, 0); u16(directory, 0); u32(directory, entry.unix_mode << 16); u32(directory, offset);
    directory += entry.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  u32(out, 0x06054b50); u16(out, 0); u16(out, 0);
  u16(out, static_cast<std::uint32_t>(entries.size())); u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(directory.size())); u32(out, directory_offset); u16(out, 0);
  return out;
}

}  // namespace vindle_test
