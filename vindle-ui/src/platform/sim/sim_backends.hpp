/*
 * Declares factories for simulated platform services, each built over a shared SimWorld. Giving
 * several of them the same world makes them act as one machine: a cable created through
 * make_sim_cables adds its two endpoints to the device lists in that world. The shared_ptr
 * parameters let a service keep the world alive after the caller drops its own reference.
 */
#pragma once

#include <memory>

#include "sim_world.hpp"
#include "system_audio/system_audio.hpp"
#include "vindle_io/audio_host/sim_host.hpp"
#include "vindle_ui/platform/platform.hpp"

namespace vindle_ui::sim {

// The narrow system audio seams over the world, and the whole integration built on them.
system_audio::SystemAudioSeams make_sim_audio_seams(std::shared_ptr<SimWorld> world);
std::unique_ptr<AudioIntegration> make_sim_audio_integration(std::shared_ptr<SimWorld> world);
std::unique_ptr<system_audio::CableOperations> make_sim_cables(std::shared_ptr<SimWorld> world);
std::unique_ptr<RemoteNetwork> make_sim_network(std::shared_ptr<SimWorld> world);
std::unique_ptr<UserFiles> make_sim_user_files(std::shared_ptr<SimWorld> world);
std::unique_ptr<ProcessTable> make_sim_process_table(std::shared_ptr<SimWorld> world);
std::unique_ptr<Updater> make_sim_updater(std::shared_ptr<SimWorld> world);
std::unique_ptr<GlobalShortcuts> make_sim_global_shortcuts(std::shared_ptr<SimWorld> world);
std::unique_ptr<SaveDialog> make_sim_save_dialog(std::shared_ptr<SimWorld> world);
vindle_io::SimSoundSource make_sim_sound_source(std::shared_ptr<SimWorld> world);

}  // namespace vindle_ui::sim
