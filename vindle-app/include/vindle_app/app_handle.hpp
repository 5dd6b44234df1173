#pragma once
// The application handle every command receives: the managed states found by type, the
// platform seams, the task pool and the application context.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>

#include <fmt/format.h>

#include "vindle_app/app.hpp"
#include "vindle_app/task_pool.hpp"
#include "vindle_core/result.hpp"
#include "vindle_services/build_context.hpp"
#include "vindle_services/platform.hpp"

namespace vindle {

inline constexpr std::size_t TASK_WORKERS = 4;

class AppHandle {
 public:
  AppHandle(Platform platform, std::size_t workers = TASK_WORKERS);
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // Registers a state once; a second state of the same type is a FatalFailure.
  template <class T>
  T& manage(std::unique_ptr<T> state) {
    std::lock_guard hold(registry_mutex_);
    auto [it, fresh] = registry_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!fresh) throw FatalFailure(fmt::format("state for type {} is already managed", T::STATE_NAME));
    T& ref = *state;
    it->second = std::shared_ptr<void>(std::move(state));
    return ref;
  }

  // The registered state, or "state() called before manage() for {}".
  template <class T>
  vindle_core::Result<std::reference_wrapper<T>> state() {
    std::lock_guard hold(registry_mutex_);
    auto it = registry_.find(std::type_index(typeid(T)));
    if (it == registry_.end()) return vindle_core::fail(fmt::format("state() called before manage() for {}", T::STATE_NAME));
    return std::ref(*static_cast<T*>(it->second.get()));
  }

  Platform& platform() { return platform_; }
  TaskPool& tasks() { return tasks_; }
  const BuildContext& context() const { return context_; }
  void set_context(BuildContext context) { context_ = std::move(context); }

  // The shell's resource folder, when it has one.
  std::optional<std::filesystem::path> resource_dir;

 private:
  Platform platform_;
  BuildContext context_;
  std::mutex registry_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> registry_;  // guarded by registry_mutex_
  // Last: the workers are joined before the states and seams they use go away.
  TaskPool tasks_;
};

}  // namespace vindle
