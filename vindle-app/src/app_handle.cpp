/*
 * Starts the workers last, after the members their tasks use.
 */
#include "vindle_app/app_handle.hpp"

namespace vindle {

AppHandle::AppHandle(Platform platform, std::size_t workers) : platform_(std::move(platform)), tasks_(workers) {}

}  // namespace vindle
