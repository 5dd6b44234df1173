/*
 * Unpacks a ZIP archive held in memory into a folder, within limits on entry count and total size.
 * unpack_zip opens the data with libzip, then checks the entry count, looks for NUL bytes in names
 * and adds up the announced sizes, all before the first file is created. Then it goes through the
 * entries in archive order, checking each name and type, creating folders and inflating through
 * write_entry, which counts the real bytes. A refusal midway leaves earlier entries on disk;
 * removing the folder is the caller's task.
 */
#include "update/zip_unpack.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/format.h>

namespace vindle::update {

namespace {

using vindle_core::fail;
using vindle_core::Result;

// The file type sits in the top four bits of a Unix mode: 0120777 masked gives 0120000, a link,
// while 0100644 gives 0100000, a regular file.
constexpr std::uint32_t UNIX_TYPE_MASK = 0170000;
constexpr std::uint32_t UNIX_LINK = 0120000;
constexpr std::size_t INFLATE_CHUNK = 64 * 1024;

// The central directory as far as names are concerned (zip64 included).
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ENTRY_SIGNATURE = 0x02014b50;
constexpr std::size_t END_BYTES = 22;
constexpr std::size_t MAX_COMMENT = 0xFFFF;
constexpr std::size_t ENTRY_BYTES = 46;

struct ArchiveClose {
  // zip_discard frees the archive without writing anything back; it also releases the source the
  // archive took over.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::string refusal(std::string_view entry) { return fmt::format("the update archive is not safe to unpack ({})", entry); }

// Little-endian reads that fail instead of reading past the end.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  // Subtracting after the first test keeps a huge length from wrapping around, as at + length
  // could. read and slice do not check, so their range must be established first.
  bool has(std::uint64_t at, std::uint64_t length) const { return at <= data_.size() && length <= data_.size() - at; }
  std::uint64_t read(std::uint64_t at, int width) const {
    std::uint64_t value = 0;
    // Goes from the highest byte down: 50 4B 05 06 reads as 0x06054b50.
    for (int i = width - 1; i >= 0; --i) value = value << 8 | data_[at + static_cast<std::uint64_t>(i)];
    return value;
  }
  std::size_t size() const { return data_.size(); }
  std::span<const std::uint8_t> slice(std::uint64_t at, std::uint64_t length) const { return data_.subspan(at, length); }

 private:
  std::span<const std::uint8_t> data_;
};

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};

std::optional<Directory> find_directory(const Bytes& bytes) {
  if (bytes.size() < END_BYTES) return std::nullopt;
  // The end record is followed by a comment of at most 65535 bytes, which bounds the search. For
  // 70000 bytes it runs from 69978 back to 4443; small files are searched to the start.
  const std::uint64_t lowest = bytes.size() > END_BYTES + MAX_COMMENT ? bytes.size() - END_BYTES - MAX_COMMENT : 0;
  // The decrement happens inside the test, so lowest itself is still tried and the unsigned
  // counter does not wrap below zero in the body. The 22 bytes from end are within the data, which
  // covers the reads below.
  for (std::uint64_t end = bytes.size() - END_BYTES + 1; end-- > lowest;) {
    if (bytes.read(end, 4) != END_SIGNATURE) continue;
    Directory directory{bytes.read(end + 16, 4), bytes.read(end + 12, 4), bytes.read(end + 10, 2)};
    // Full-width values in the short fields mean that the real ones are in the zip64 end record,
    // reached through the 20-byte locator just before this record.
    const bool zip64 = directory.entries == 0xFFFF || directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF;
    if (zip64 && end >= 20 && bytes.read(end - 20, 4) == ZIP64_LOCATOR_SIGNATURE) {
      const std::uint64_t record = bytes.read(end - 20 + 8, 8);
      if (!bytes.has(record, 56) || bytes.read(record, 4) != ZIP64_END_SIGNATURE) return std::nullopt;
      directory = {bytes.read(record + 48, 8), bytes.read(record + 40, 8), bytes.read(record + 32, 8)};
      return directory;
    }
    // Data put in front of the archive shifts every offset; the directory ends where the end record starts.
    if (!bytes.has(directory.offset, 4) || bytes.read(directory.offset, 4) != ENTRY_SIGNATURE) {
      // With a directory of 100 bytes and the end record at 500, the directory starts at 400. The
      // size test keeps the subtraction from wrapping.
      if (directory.size <= end) directory.offset = end - directory.size;
    }
    return directory;
  }
  return std::nullopt;
}

Result<void> make_parent_folders(UpdateSystem& system, const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path path = folder;
  // For "a/b/c.run" this makes "a", then "a/b". Entries sharing a folder ask for it again, so
  // make_folder has to accept one that exists.
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    const std::string_view part = name.substr(0, slash);
    // A doubled slash, as in "a//b", yields "a/" on the second round, which was already made as
    // "a".
    if (part.empty() || part.ends_with('/')) continue;
    if (auto made = system.make_folder(folder / std::string(part)); !made) return made;
  }
  return {};
}

bool is_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // The upper 16 bits hold the Unix mode only when the entry was made on a Unix system, hence the
  // test of system first.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & UNIX_TYPE_MASK) == UNIX_LINK;
}

// Inflates one entry into a new file, counting every byte against what is left of the limit
// and against the size its header announces: an entry that inflates beyond either is refused
// before the extra bytes are written.
Result<void> write_entry(zip_t* archive, zip_uint64_t index, const std::string& name, NewFile& file,
                         std::uint64_t& written, std::uint64_t max_bytes) {
  zip_stat_t stat;
  if (zip_stat_index(archive, index, 0, &stat) != 0) return fail(zip_strerror(archive));
  // Without an announced size only the overall limit applies.
  const std::uint64_t announced = (stat.valid & ZIP_STAT_SIZE) ? stat.size : max_bytes;
  std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail(zip_strerror(archive));
  std::array<std::uint8_t, INFLATE_CHUNK> chunk;
  std::uint64_t inflated = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(entry.get(), chunk.data(), chunk.size());
    if (got < 0) return fail(zip_file_strerror(entry.get()));
    if (got == 0) break;
    inflated += static_cast<std::uint64_t>(got);
    written += static_cast<std::uint64_t>(got);
    // written runs on across entries: with a limit of 100 and 60 bytes already kept, a second
    // entry is refused once it reaches 41.
    if (inflated > announced || written > max_bytes) return fail(refusal(name));
    if (auto kept = file.write(std::span(chunk.data(), static_cast<std::size_t>(got))); !kept) return kept;
  }
  return file.close();
}

}  // namespace

// Accepts relative names with forward slashes and no ".." component. Whole components are
// compared, so "a/../b" is refused and "..a" is accepted.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  // The bound includes name.size() so that the empty part after a trailing slash ends the loop
  // normally.
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Gives the index of the first entry whose name holds a NUL byte. The raw directory is walked
// because libzip returns names as C strings, where "a.run\0.txt" would read as "a.run". No value
// means that no such name was found or that the directory could not be followed.
std::optional<std::size_t> entry_with_nul_in_name(std::span<const std::uint8_t> archive) {
  const Bytes bytes(archive);
  const auto directory = find_directory(bytes);
  if (!directory) return std::nullopt;
  std::uint64_t at = directory->offset;
  for (std::uint64_t i = 0; i < directory->entries; ++i) {
    if (!bytes.has(at, ENTRY_BYTES) || bytes.read(at, 4) != ENTRY_SIGNATURE) return std::nullopt;
    const std::uint64_t name_length = bytes.read(at + 28, 2);
    // Name, extra field and comment follow the fixed 46 bytes, and their lengths together lead to
    // the next entry: a 5-byte name alone puts it 51 bytes on.
    const std::uint64_t rest = name_length + bytes.read(at + 30, 2) + bytes.read(at + 32, 2);
    if (!bytes.has(at + ENTRY_BYTES, name_length)) return std::nullopt;
    const auto name = bytes.slice(at + ENTRY_BYTES, name_length);
    if (std::find(name.begin(), name.end(), 0) != name.end()) return static_cast<std::size_t>(i);
    at += ENTRY_BYTES + rest;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> unpack_zip(std::span<const std::uint8_t> data, const std::filesystem::path& folder,
                                            UpdateSystem& system, const UnpackLimits& limits) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer with the caller, so data must outlive the archive.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  std::unique_ptr<zip_t, ArchiveClose> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // The archive owns the source only after a successful open; on failure it must be freed here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_error_fini(&error);

  const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
  if (count > limits.max_entries) return fail(refusal(fmt::format("{} entries", count)));
  if (const auto nul = entry_with_nul_in_name(data); nul && *nul < count) {
    return fail(refusal(zip_get_name(archive.get(), *nul, ZIP_FL_ENC_RAW)));
  }
  // What the headers announce is checked first, so an honest bomb is refused without inflating.
  std::uint64_t announced = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &stat) != 0) return fail(zip_strerror(archive.get()));
    // Each size is capped just above the limit so that the sum cannot wrap. With a limit of 100,
    // an entry announcing 2^63 bytes counts as 101 and is refused.
    announced += (stat.valid & ZIP_STAT_SIZE) ? std::min<std::uint64_t>(stat.size, limits.max_bytes + 1) : 0;
    if (announced > limits.max_bytes) return fail(refusal(stat.name ? stat.name : ""));
  }

  std::vector<std::string> files;
  std::uint64_t written = 0;
  for (zip_uint64_t i = 0; i < count; ++i) {
    const char* raw_name = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (!raw_name) return fail(zip_strerror(archive.get()));
    const std::string name = raw_name;
    if (!safe_entry_name(name) || is_link(archive.get(), i)) return fail(refusal(name));
    // An archive may list a file without listing its folders, so they are made before the file.
    if (auto made = make_parent_folders(system, folder, name); !made) return made.failure();
    if (name.ends_with('/')) {
      if (auto made = system.make_folder(folder / name); !made) return made.failure();
      continue;
    }
    auto file = system.create_file(folder / name, name.ends_with(".run"));
    if (!file) return file.failure();
    if (auto done = write_entry(archive.get(), i, name, *file.value(), written, limits.max_bytes); !done) {
      return done.failure();
    }
    // Added only once the file is written and closed, so the returned list has complete files and
    // no folders.
    files.push_back(name);
  }
  return files;
}

}  // namespace vindle::update
