// Runs a WAV file through the mixer DSP at the file's own rate, 256 frames at a time, as the
// mixer thread would, and writes each bus's stereo fold (front + rear, clipped) to its own
// 32-bit float WAV file named <prefix>-A1.wav ... <prefix>-B3.wav. The files appear only
// when all eight are complete: they are written under temporary names, which a failure, a full
// disk or an interrupt removes.
//
// The file's channels feed the strips in pairs: channels 1 and 2 are In 1 left and right,
// 3 and 4 In 2, and so on up to 16 channels; a lone last channel (a mono file's only one)
// feeds both sides of its strip.

#include "render.hpp"
#include "input_file.hpp"
#include "record_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sndfile.h>

#include "vindle_core/dsp/clip.hpp"
#include "vindle_core/dsp/denormals.hpp"
#include "vindle_core/dsp/mix_dsp.hpp"
#include "vindle_core/dsp/planes.hpp"
#include "vindle_core/graph.hpp"
#include "vindle_core/record_json.hpp"

using namespace vindle_core;
using namespace vindle_core::dsp;

namespace {

constexpr int LOWEST_RATE_HZ = 23;  // below it no filter frequency range exists
// The mixer's state grows with the rate; beyond any real sound file's, a header's claim is junk.
constexpr int HIGHEST_RATE_HZ = 768000;

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

std::atomic<bool> interrupted{false};

void note_interrupt(int) { interrupted.store(true); }

// Ctrl-C and the like end the render between blocks, so the temporary files are removed; a
// file-size limit makes writes fail instead of killing the process.
void take_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
}

// The eight bus files, written under temporary names beside their final ones. Unless all are
// committed, every temporary file is removed when this goes.
class BusFiles {
 public:
  ~BusFiles() {
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      files_[b].reset();
      if (!temporary_[b].empty()) ::unlink(temporary_[b].c_str());
    }
  }

  // Creates the temporary file of bus b; failure: the sentence.
  Result<void> create(std::size_t b, const std::string& path, int rate) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail(fmt::format("cannot write {} ({})", path, std::strerror(errno)));
    temporary_[b] = temporary;
    final_[b] = path;
    // mkstemp makes the file private; the finished file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    files_[b].reset(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
    if (!files_[b]) {
      ::close(fd);
      return fail(fmt::format("cannot write {} ({})", path, sf_strerror(nullptr)));
    }
    return {};
  }

  SNDFILE* file(std::size_t b) const { return files_[b].get(); }

  // Finishes every file and gives each its final name.
  Result<void> commit() {
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      sf_write_sync(files_[b].get());
      if (const int error = sf_error(files_[b].get()); error != SF_ERR_NO_ERROR) {
        return fail(fmt::format("cannot write {} ({})", final_[b], sf_error_number(error)));
      }
      // Closing writes the header's final sizes; a failure there shows only in the close.
      if (const int error = sf_close(files_[b].release()); error != 0) {
        return fail(fmt::format("cannot write {} ({})", final_[b], sf_error_number(error)));
      }
    }
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      if (::rename(temporary_[b].c_str(), final_[b].c_str()) != 0) {
        return fail(fmt::format("cannot write {} ({})", final_[b], std::strerror(errno)));
      }
      temporary_[b].clear();
    }
    return {};
  }

 private:
  std::array<SoundFile, BUS_COUNT> files_;
  std::array<std::string, BUS_COUNT> temporary_;
  std::array<std::string, BUS_COUNT> final_;
};

// The strip plane that file channel c feeds; a lone last channel feeds both planes of its strip.
void spread_channels(const std::vector<float>& interleaved, int channels, sf_count_t frames, StripPlanes& strips) {
  for (Plane& plane : strips) plane.fill(0.0f);
  for (sf_count_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const float x = interleaved[static_cast<std::size_t>(i * channels + c)];
      const auto frame = static_cast<std::size_t>(i);
      strips[static_cast<std::size_t>(c)][frame] = x;
      if (c + 1 == channels && c % 2 == 0) strips[static_cast<std::size_t>(c + 1)][frame] = x;
    }
  }
}

}  // namespace

int render_command(std::span<char* const> args) {
  if (args.size() != 3) {
    std::fputs("usage: vindle-tool render graph.json input.wav out-prefix\n", stderr);
    return 2;
  }
  const std::string graph_path = args[0], input_path = args[1], prefix = args[2];
  const auto fail_with = [](const std::string& sentence) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return 1;
  };

  auto graph = read_record_file(graph_path, "graph", "a mixer graph", read_graph);
  if (!graph) return fail_with(graph.error());

  auto input_file = open_regular_file(input_path, "sound file");
  if (!input_file) return fail_with(input_file.error());
  SF_INFO info{};
  SoundFile input(sf_open_fd(input_file.value().get(), SFM_READ, &info, SF_TRUE));
  if (!input) return fail_with(fmt::format("cannot read the sound file {} ({})", input_path, sf_strerror(nullptr)));
  input_file.value().release();  // the sound file owns it now
  if (info.samplerate < LOWEST_RATE_HZ) {
    return fail_with(fmt::format("{} runs at {} Hz; the mixer needs at least {} Hz", input_path, info.samplerate,
                                 LOWEST_RATE_HZ));
  }
  if (info.samplerate > HIGHEST_RATE_HZ) {
    return fail_with(fmt::format("{} runs at {} Hz; the mixer takes at most {} Hz", input_path, info.samplerate,
                                 HIGHEST_RATE_HZ));
  }
  if (info.channels < 1 || info.channels > static_cast<int>(STRIP_PLANES)) {
    return fail_with(fmt::format("{} has {} channels; the eight strips take 1 to {}", input_path, info.channels,
                                 STRIP_PLANES));
  }

  take_stop_signals();
  BusFiles outputs;
  for (std::size_t b = 0; b < BUS_COUNT; ++b) {
    if (auto created = outputs.create(b, fmt::format("{}-{}.wav", prefix, bus_label(b)), info.samplerate);
        !created) {
      return fail_with(created.error());
    }
  }

  const DenormalsFlushed flushed;  // as on the mixer thread
  MixDsp dsp(static_cast<std::uint32_t>(info.samplerate));
  auto strips = std::make_unique<StripPlanes>();
  auto buses = std::make_unique<BusPlanes>();
  std::vector<float> interleaved(BLOCK_FRAMES * static_cast<std::size_t>(info.channels));
  std::vector<float> fold(2 * BLOCK_FRAMES);
  for (;;) {
    if (interrupted.load()) return fail_with("render interrupted: no file written");
    const sf_count_t frames = sf_readf_float(input.get(), interleaved.data(), BLOCK_FRAMES);
    if (frames <= 0) break;
    spread_channels(interleaved, info.channels, frames, *strips);
    dsp.process(graph.value(), *strips, *buses);
    for (std::size_t b = 0; b < BUS_COUNT; ++b) {
      const Plane* planes = &(*buses)[PLANES_PER_BUS * b];
      fold_to_stereo(planes[FRONT_LEFT].data(), planes[FRONT_RIGHT].data(), planes[REAR_LEFT].data(),
                     planes[REAR_RIGHT].data(), static_cast<std::size_t>(frames), fold.data());
      if (sf_writef_float(outputs.file(b), fold.data(), frames) != frames) {
        return fail_with(fmt::format("cannot write the {} file ({})", bus_label(b), sf_strerror(outputs.file(b))));
      }
    }
    if (frames < static_cast<sf_count_t>(BLOCK_FRAMES)) break;
  }
  if (sf_error(input.get()) != SF_ERR_NO_ERROR) {
    return fail_with(fmt::format("cannot read the sound file {} ({})", input_path, sf_strerror(input.get())));
  }
  if (interrupted.load()) return fail_with("render interrupted: no file written");
  if (auto committed = outputs.commit(); !committed) return fail_with(committed.error());
  return 0;
}
