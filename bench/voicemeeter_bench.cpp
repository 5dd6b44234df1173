// Voicemeeter import: converting a settings file of just under the 4 MiB limit, realistic and
// crafted, and finding the settings files of a folder of 1,000 files. Targets: realistic under
// 50 ms, crafted under 100 ms, the folder under 200 ms.

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "linux/linux_platform.hpp"
#include "vindle_core/json_write.hpp"
#include "vindle_core/voicemeeter_conversion.hpp"
#include "vindle_services/record_info.hpp"

using namespace vindle_core;

namespace {

const std::vector<std::string> INPUTS{"Microphone (USB Audio)", "Line In (Realtek)", "Monitor of Studio Speakers",
                                      "Headset Mic", "Loop Cable 1"};
const std::vector<std::string> OUTPUTS{"Studio Speakers", "Headphones (USB Headset)", "Speakers (Loop Cable 1)",
                                       "HDMI Output", "Desk Amplifier"};

std::string device_section() {
  std::string text = "<VoiceMeeterDeviceConfiguration>\n";
  for (int i = 1; i <= 5; ++i) {
    text += fmt::format("\t<InputDev index=\"{}\" type=\"3\" name=\"{}\" />\n", i, INPUTS[i - 1].substr(0, 12));
    text += fmt::format("\t<OutputDev index=\"{}\" type=\"3\" name=\"{}\" />\n", i, OUTPUTS[i - 1]);
  }
  return text + "</VoiceMeeterDeviceConfiguration>\n";
}

// One pass of what a settings file holds per channel: labels, strips with gate and compressor,
// buses, each with the attributes Voicemeeter writes.
std::string parameter_block(int round) {
  std::string text;
  for (int i = 1; i <= 8; ++i) {
    text += fmt::format("\t<LabelStrip{}>Strip {} take {}</LabelStrip{}>\n", i, i, round, i);
    text += fmt::format(
        "\t<Strip index=\"{}\" dblevel=\"-{}.5\" mute=\"0\" solo=\"0\" busa=\"1\" busa2=\"0\" busa3=\"0\" busa4=\"0\" "
        "busa5=\"0\" busb=\"1\" busb2=\"0\" busb3=\"0\" prg_c=\"1\" prg_g=\"0\" Panel3Dx=\"0.25\" Panel3Dy=\"-0.5\" "
        "ColorPanelx=\"0.1\" ColorPanely=\"0.2\" EQon=\"0\" karaoke=\"0\" limit=\"0\" mono=\"0\" />\n",
        i, i % 60);
    text += fmt::format("\t<StripGate index=\"{}\" thresin=\"-45\" attack=\"2\" release=\"150\" hold=\"100\" />\n", i);
    text += fmt::format(
        "\t<StripComp index=\"{}\" threshold=\"-18\" comprate=\"3.5\" attack=\"12\" release=\"120\" gainout=\"2\" "
        "knee=\"0.5\" />\n",
        i);
    text += fmt::format("\t<Bus index=\"{}\" dblevel=\"-{}\" mute=\"0\" EQon=\"0\" mono=\"0\" mode=\"0\" />\n", i, i);
  }
  return text;
}

std::string stream_block(int round) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    text += fmt::format(
        "\t<VBANStreamIn index=\"{}\" status=\"{}\" name=\"Stream{}\" ip=\"192.168.1.{}\" port=\"6980\" in=\"{}\" "
        "quality=\"1\" route=\"0\" />\n",
        i, i % 2, round, i + 10, i);
    text += fmt::format(
        "\t<VBANStreamOut index=\"{}\" status=\"1\" name=\"Out{}\" ip=\"192.168.1.{}\" port=\"6980\" bus=\"{}\" "
        "format=\"1\" ch=\"2\" sr=\"48000\" />\n",
        i, round, i + 20, i);
  }
  return text;
}

// A well-formed settings file grown to just under the limit with channel blocks.
std::string realistic_settings() {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VBAudioVoicemeeterSettings>\n" + device_section();
  std::string parameters, streams;
  const std::size_t budget = VOICEMEETER_SIZE_LIMIT - head.size() - 200;
  for (int round = 0;; ++round) {
    std::string more_parameters = parameter_block(round);
    std::string more_streams = stream_block(round);
    if (parameters.size() + streams.size() + more_parameters.size() + more_streams.size() > budget) break;
    parameters += more_parameters;
    streams += more_streams;
  }
  std::string text = head + "<VoiceMeeterParameters>\n" + parameters + "</VoiceMeeterParameters>\n" +
                     "<VBANConfiguration>\n\t<VBAN status=\"1\" />\n" + streams + "</VBANConfiguration>\n" +
                     "</VBAudioVoicemeeterSettings>\n";
  text.resize(VOICEMEETER_SIZE_LIMIT, '\n');
  return text;
}

// The worst the scanner meets: every section opened and never closed, so each of the three
// scans runs over the whole text, and a body of one tag pattern repeated to the limit.
std::string crafted_settings(std::string_view pattern) {
  std::string text =
      "<VBAudioVoicemeeterSettings><VoiceMeeterParameters><VBANConfiguration><VoiceMeeterDeviceConfiguration>"
      "<InputDev index='1' name='-'/><OutputDev index='1' name='-'/>";
  while (text.size() < VOICEMEETER_SIZE_LIMIT) text += pattern;
  text.resize(VOICEMEETER_SIZE_LIMIT);
  return text;
}

void convert(benchmark::State& state, const std::string& xml) {
  state.counters["bytes"] = static_cast<double>(xml.size());
  for (auto _ : state) {
    auto result = convert_voicemeeter(xml, INPUTS, OUTPUTS);
    if (!result) state.SkipWithError(result.error().c_str());
    benchmark::DoNotOptimize(result);
  }
}

void BM_ConvertRealistic(benchmark::State& state) {
  static const std::string xml = realistic_settings();
  convert(state, xml);
}
void BM_ConvertCraftedWithoutEquals(benchmark::State& state) {
  static const std::string xml = crafted_settings("<a b ");
  convert(state, xml);
}
void BM_ConvertCraftedUnclosedQuotes(benchmark::State& state) {
  static const std::string xml = crafted_settings("<a b=\"<a b='");
  convert(state, xml);
}
// Every element a stream: the lists, the notes and the free-strip search grow with the file.
void BM_ConvertCraftedStreams(benchmark::State& state) {
  static const std::string xml =
      crafted_settings(R"(<VBANStreamIn status="1" in="0" ip="h"/><VBANStreamOut status="1" bus="0" ip="h"/>)");
  convert(state, xml);
}
void BM_ConvertOneByteOverTheLimit(benchmark::State& state) {
  static const std::string xml = crafted_settings("<a b ") + " ";
  for (auto _ : state) {
    auto result = convert_voicemeeter(xml, INPUTS, OUTPUTS);
    if (result || result.error() != "the settings file is larger than 4 MiB") state.SkipWithError("not refused");
    benchmark::DoNotOptimize(result);
  }
}

// A folder of 1,000 settings files of about 20 KB each, found and written as the command's answer.
void BM_VoicemeeterFilesOfAThousand(benchmark::State& state) {
  std::string pattern = "/tmp/vindle-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path profile = pattern;
  const std::filesystem::path desktop = profile / "Desktop";
  std::filesystem::create_directories(desktop);
  std::string file_text = "<?xml version=\"1.0\"?>\n<VBAudioVoicemeeterSettings>\n" + device_section();
  file_text += "<VoiceMeeterParameters>\n" + parameter_block(0) + parameter_block(1) + "</VoiceMeeterParameters>\n";
  file_text += "</VBAudioVoicemeeterSettings>\n";
  for (int i = 0; i < 1000; ++i) std::ofstream(desktop / fmt::format("settings-{:04}.xml", i)) << file_text;
  setenv("USERPROFILE", profile.c_str(), 1);
  unsetenv("HOME");  // only the one folder
  unsetenv("WINEPREFIX");
  auto finder = vindle::make_voicemeeter_import(vindle::linux_platform::make_linux_user_files(),
                                                   vindle::linux_platform::make_proc_process_table());
  std::size_t found = 0;
  for (auto _ : state) {
    const auto files = finder->find_voicemeeter_files();
    const std::string answer = to_json_text(files);
    found = files.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["files"] = static_cast<double>(found);
  state.counters["file_bytes"] = static_cast<double>(file_text.size());
  std::filesystem::remove_all(profile);
}

// The machine may be shared: the fastest of the repetitions is the figure least disturbed.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

BENCHMARK(BM_ConvertRealistic)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ConvertCraftedWithoutEquals)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ConvertCraftedUnclosedQuotes)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ConvertCraftedStreams)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ConvertOneByteOverTheLimit)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
BENCHMARK(BM_VoicemeeterFilesOfAThousand)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
