#pragma once
// Folders a program makes and writes into below a folder it did not make
// itself (the caller's program folder, the user's data folder): each one is
// walked without following a link, made 0700 when missing, and used only when
// it is a real folder of this user. What another user, or a planted link,
// put at such a name is refused with the reason, never written through.
// No Qt: the updater's log library uses it.
#include <string>

namespace platform {
namespace ownfolder {

// Opens base/relative as a folder of ours and returns its descriptor (the
// caller closes it), or -1 with the reason in error. base is taken as it is
// (the caller's or the user's folder, links and all); every folder of
// relative ('/'-separated, no "." or "..") is made with mode 0700 when
// missing, and refused when it is a link, not a folder, or another user's.
int open(const std::string &base, const std::string &relative, std::string &error);

// The same, for a caller that goes on by path: true when base/relative is
// such a folder (made where missing).
bool ensure(const std::string &base, const std::string &relative, std::string &error);

} // namespace ownfolder
} // namespace platform
