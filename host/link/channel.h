// The door of a user's session server: a folder of that user's alone in the run-time
// folder, a local socket in it, and packets with descriptors beside them. Who may come in is
// decided twice: the folder's mode keeps other users from reaching the socket, and the peer's
// credentials (SO_PEERCRED) are checked at every connection.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/fd.h"
#include "wire.h"

namespace host {

// $XDG_RUNTIME_DIR/pcsuite where XDG_RUNTIME_DIR names an absolute path (as systemd sets it
// up: the user's own, mode 0700, gone at the last logout), else /tmp/pcsuite-UID. xdg_runtime
// is that variable's value ("" when unset).
std::string server_folder(std::string_view xdg_runtime);
std::string server_socket_path(const std::string& folder);

// The folder, made with mode 0700 when missing. False with a message when it is not a folder
// of this user's alone: a symbolic link, another owner, or a mode that lets anyone else in
// (the socket in it would then be theirs to reach, or to replace).
bool private_folder(const std::string& path, std::string& error);

// A listening socket at path (a stale socket there is replaced; nothing else is), closed on
// exec; false with a message.
machine::Fd listen_at(const std::string& path, std::string& error);
// A connection to path; an invalid Fd with errno (ENOENT, ECONNREFUSED: no server).
machine::Fd connect_to(const std::string& path);
// The peer of a connected socket is this process's own user.
bool peer_is_own_user(int sock);

// One message and the descriptors beside it; false with errno.
bool send_message(int sock, const ServerMessage& m, std::span<const int> fds = {});
enum class Received : uint8_t { message, closed, malformed, error };
// One message: closed at the end of the connection, malformed for a packet that is too long,
// cut short or no message (its descriptors are closed). Descriptors come closed on exec;
// more than kMaxPassedFds make the message malformed.
Received receive_message(int sock, ServerMessage& m, std::vector<machine::Fd>& fds);

}  // namespace host
