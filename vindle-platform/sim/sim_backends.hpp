#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "discover/firewall.hpp"
#include "pcs/call_pc.hpp"
#include "sim_world.hpp"
#include "system_audio/system_audio.hpp"
#include "vindle_io/audio_host/sim_host.hpp"
#include "vindle_platform/make_platform.hpp"

namespace vindle::sim {

// What the fake system answers for an id it does not know.
inline constexpr std::string_view NOT_FOUND = "Element not found.";

// The narrow system audio seams over the world, and the whole integration built on them.
system_audio::SystemAudioSeams make_sim_audio_seams(std::shared_ptr<SimWorld> world);
std::unique_ptr<AudioIntegration> make_sim_audio_integration(std::shared_ptr<SimWorld> world);
// The cable devices, helper, driver store and clock of the simulated machine.
void add_sim_cable_seams(std::shared_ptr<SimWorld> world, system_audio::SystemAudioSeams& seams);
// The simulated helper runs the program's helper entry of this integration.
void connect_sim_helper(CableHelperHost& helper, AudioIntegration& audio);
std::unique_ptr<RemoteNetwork> make_sim_network(std::shared_ptr<SimWorld> world);
// The firewall's tools as the world's firewall answers them (sim_firewall.cpp).
discover::FirewallTools sim_firewall_tools(std::shared_ptr<SimWorld> world);

// The other PCs of the world (sim_pcs.cpp), as the real call's system: each connection is a
// socket pair whose far end a thread of this object answers; they are joined when it goes.
class SimPcs {
 public:
  explicit SimPcs(std::shared_ptr<SimWorld> world);
  SimPcs(const SimPcs&) = delete;
  SimPcs& operator=(const SimPcs&) = delete;
  ~SimPcs();

  // Valid while this object lives.
  pcs::PcCallSystem calls();

 private:
  struct Server {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  vindle_core::Result<pcs::Connection> connect(const vindle_io::SocketAddress& to, std::chrono::milliseconds limit);
  void serve(const std::string& key, int connection);

  std::shared_ptr<SimWorld> world_;
  std::mutex mutex_;
  std::vector<Server> servers_;  // guarded by mutex_
};
std::unique_ptr<UserFiles> make_sim_user_files(std::shared_ptr<SimWorld> world);
std::unique_ptr<ProcessTable> make_sim_process_table(std::shared_ptr<SimWorld> world);
std::unique_ptr<Updater> make_sim_updater(std::shared_ptr<SimWorld> world);
std::unique_ptr<GlobalShortcuts> make_sim_global_shortcuts(std::shared_ptr<SimWorld> world);
std::unique_ptr<SaveDialog> make_sim_save_dialog(std::shared_ptr<SimWorld> world);
vindle_io::SimSoundSource make_sim_sound_source(std::shared_ptr<SimWorld> world);

}  // namespace vindle::sim
