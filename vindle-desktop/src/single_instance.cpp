/*
 * Decides by an exclusive file lock whether this process is the running instance or a later
 * launch. While another process holds the lock, claim() connects to the socket, sends its encoded
 * message and waits for a one-byte answer. The process that gets the lock clears a leftover
 * socket, binds its own and watches it from the GLib main loop. Each connection then gathers bytes
 * until its message decodes, fails or times out, and a decoded message is answered before it goes
 * to the launch handler.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>

#include <fmt/format.h>

namespace vindle::desktop {

using vindle_core::fail;
using vindle_core::Result;

namespace {

// A later launch waits this long for a running instance that is still starting up to listen.
constexpr auto CONNECT_PATIENCE = std::chrono::seconds(5);
constexpr auto CONNECT_RETRY = std::chrono::milliseconds(20);
// How long a running instance gives a connected launch to deliver its message.
constexpr guint CLIENT_TIMEOUT_MS = 3000;
// Further connections are accepted and closed at once, which bounds the descriptors and buffers
// held.
constexpr std::size_t MAX_CLIENTS = 16;
// The answer on_readable sends once a message has decoded; forward() takes another byte as a
// failure.
constexpr char ACK = '1';

std::string os_error(int error) { return std::strerror(error); }

// The path is copied with its closing null, so with the 108 bytes Linux gives sun_path, 107
// characters fit and 108 are refused rather than cut.
Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) {
    return fail(fmt::format("the instance socket path {} is too long", path));
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Loops because send() may take just part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error here instead of a SIGPIPE that would end the process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Hands the message over; false when nobody listens (yet) at the path.
Result<bool> forward(const sockaddr_un& address, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("cannot make a socket to reach the running instance: {}", os_error(errno)));
  // Limits each blocking send and receive to five seconds, so a hung instance cannot hold this
  // launch for good.
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // No listener on the socket file, no file yet, or a full queue: these can pass, so the caller
    // tries again.
    if (error == ECONNREFUSED || error == ENOENT || error == EAGAIN) return false;
    return fail(fmt::format("cannot reach the running instance: {}", os_error(error)));
  }
  char ack = 0;
  // Closing the write side marks the end of the message while the read side stays open for the
  // answer.
  const bool delivered = send_all(fd, bytes) && ::shutdown(fd, SHUT_WR) == 0 && ::recv(fd, &ack, 1, 0) == 1;
  const int error = errno;
  ::close(fd);
  if (!delivered || ack != ACK) {
    return fail(fmt::format("the running instance did not take the message: {}",
                            delivered ? "wrong answer" : os_error(error)));
  }
  return true;
}

}  // namespace

Result<std::string> instance_socket_folder(const char* xdg_runtime_dir, const std::string& tmp_root) {
  const uid_t uid = ::getuid();
  struct stat info {};
  if (xdg_runtime_dir && xdg_runtime_dir[0] == '/' && ::stat(xdg_runtime_dir, &info) == 0 &&
      S_ISDIR(info.st_mode) && info.st_uid == uid) {
    return std::string(xdg_runtime_dir);
  }
  const std::string folder = fmt::format("{}/auravindle-{}", tmp_root, uid);
  // An existing folder is fine at this point; the checks below decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("cannot create the folder {}: {}", folder, os_error(errno)));
  }
  // lstat looks at the entry itself, so a symbolic link here fails the folder test instead of
  // being followed.
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail(fmt::format("cannot read the folder {}: {}", folder, os_error(errno)));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid) {
    return fail(fmt::format("{} is not a folder of this user's", folder));
  }
  // Mode 0755 leaves 055 under this mask and is tightened; 0700 leaves 0 and is kept.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail(fmt::format("cannot make the folder {} private: {}", folder, os_error(errno)));
  }
  return folder;
}

// Holds the lock and socket from early in claim(), so an early return there releases what was
// opened. GLib callbacks carry its address, so it has to stay in one place on the heap.
struct SingleInstance::Impl {
  // One connected launch whose message is still arriving. A source id of 0 means there is no
  // source to remove.
  struct Client {
    int fd = -1;
    guint watch = 0;
    guint timeout = 0;
    std::string bytes;
  };

  std::string socket_path;
  int lock_fd = -1;
  int listen_fd = -1;
  guint listen_watch = 0;
  SecondLaunchHandler on_second_launch;
  std::list<Client> clients;

  // The socket file goes before the lock is released; the other way round, a successor could
  // already have bound its own socket at this path and lose it.
  ~Impl() {
    while (!clients.empty()) drop(clients.begin());
    if (listen_watch) g_source_remove(listen_watch);
    // Set only in the process that got the lock, so a launch that handed its message over leaves
    // the running instance's socket file alone.
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(socket_path.c_str());
    }
    if (lock_fd >= 0) ::close(lock_fd);  // releases the lock
  }

  // A callback that is itself one of these sources sets its id to 0 before calling this, then ends
  // the source by its return value.
  void drop(std::list<Client>::iterator client) {
    if (client->watch) g_source_remove(client->watch);
    if (client->timeout) g_source_remove(client->timeout);
    ::close(client->fd);
    clients.erase(client);
  }

  std::list<Client>::iterator find(int fd) {
    for (auto it = clients.begin(); it != clients.end(); ++it) {
      if (it->fd == fd) return it;
    }
    return clients.end();
  }

  static gboolean on_accept(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // On Linux an accepted socket does not inherit these flags from the listening one. Without
    // SOCK_NONBLOCK a receive could stall the main loop.
    const int client_fd = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client_fd < 0) return G_SOURCE_CONTINUE;
    if (self->clients.size() >= MAX_CLIENTS) {
      ::close(client_fd);
      return G_SOURCE_CONTINUE;
    }
    Client& client = self->clients.emplace_back();
    client.fd = client_fd;
    client.watch = g_unix_fd_add(client_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, self);
    // The pair is freed with the source, whether the timeout fires or drop() removes it.
    client.timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, CLIENT_TIMEOUT_MS, on_timeout,
                                        new std::pair<Impl*, int>(self, client_fd),
                                        [](gpointer pair) { delete static_cast<std::pair<Impl*, int>*>(pair); });
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto [self, fd] = *static_cast<std::pair<Impl*, int>*>(data);
    auto client = self->find(fd);
    if (client != self->clients.end()) {
      client->timeout = 0;  // this source ends by returning
      self->drop(client);
    }
    return G_SOURCE_REMOVE;
  }

  // Tries to decode all bytes so far after each chunk. Without a result it waits for more, but at
  // end of stream or on a receive error the client is dropped unanswered.
  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto client = self->find(fd);
    if (client == self->clients.end()) return G_SOURCE_REMOVE;
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (got > 0) client->bytes.append(chunk, static_cast<std::size_t>(got));
    auto decoded = decode_instance_message(client->bytes);
    if (!decoded && got > 0) return G_SOURCE_CONTINUE;
    client->watch = 0;  // this source ends by returning
    if (decoded && decoded->ok()) {
      // Answered and closed before the handler runs, so the later launch does not wait for the
      // handler's work.
      send_all(fd, std::string_view(&ACK, 1));
      InstanceMessage message = std::move(decoded->value());
      self->drop(client);
      if (self->on_second_launch) self->on_second_launch(std::move(message));
    } else {
      if (decoded) fmt::print(stderr, "second launch: {}\n", decoded->error());
      self->drop(client);
    }
    return G_SOURCE_REMOVE;
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& folder, const InstanceMessage& mine,
                                                    SecondLaunchHandler on_second_launch) {
  auto impl = std::make_unique<Impl>();
  impl->socket_path = folder + "/" + std::string(INSTANCE_SOCKET_NAME);
  const std::string lock_path = folder + "/" + std::string(INSTANCE_LOCK_NAME);
  auto address = socket_address(impl->socket_path);
  if (!address) return address.failure();

  // The file stays behind after an instance ends; the lock on it is what counts. O_CLOEXEC keeps
  // programs started later from inheriting the descriptor and with it the lock.
  impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl->lock_fd < 0) return fail(fmt::format("cannot open {}: {}", lock_path, os_error(errno)));

  // Whoever holds the lock is the instance; while another holds it, hand the message over.
  const std::string bytes = encode_instance_message(mine);
  const auto deadline = std::chrono::steady_clock::now() + CONNECT_PATIENCE;
  // The lock is tried again each round, so a launch that finds the old instance gone becomes the
  // instance itself.
  while (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(fmt::format("cannot lock {}: {}", lock_path, os_error(errno)));
    // The instance runs, is about to listen, or has just ended and freed the lock.
    auto sent = forward(address.value(), bytes);
    if (!sent) return sent.failure();
    if (sent.value()) return Claim{};
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("another instance is running but does not answer on its socket");
    }
    std::this_thread::sleep_for(CONNECT_RETRY);
  }

  // This process is the instance. A socket left behind by a crashed instance goes first.
  struct stat info {};
  // With the lock held, a socket found here has no live owner, and bind() would fail while its
  // file exists. Something other than a socket is left in place and reported.
  if (::lstat(impl->socket_path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return fail(fmt::format("{} exists and is not a socket", impl->socket_path));
    ::unlink(impl->socket_path.c_str());
  }
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->listen_fd < 0) return fail(fmt::format("cannot make the instance socket: {}", os_error(errno)));
  if (::bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0 ||
      ::listen(impl->listen_fd, 8) != 0) {
    const int error = errno;
    ::close(impl->listen_fd);
    // Keeps the destructor from closing the descriptor a second time.
    impl->listen_fd = -1;
    return fail(fmt::format("cannot listen on {}: {}", impl->socket_path, os_error(error)));
  }
  impl->on_second_launch = std::move(on_second_launch);
  // The raw pointer stays good because moving the unique_ptr below does not move the Impl.
  impl->listen_watch = g_unix_fd_add(impl->listen_fd, G_IO_IN, Impl::on_accept, impl.get());
  return Claim{std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)))};
}

}  // namespace vindle::desktop
