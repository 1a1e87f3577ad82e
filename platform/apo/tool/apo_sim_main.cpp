// apo-sim: gives the simulated audio processing object a state and changes it
// while the control centre or the service run (they re-read the state file).
#include "platform/apo/SimulatedApo.h"
#include "platform/atomicfile/AtomicFile.h"
#include "platform/plaintext/PlainText.h"
#include "platform/termination/FileSizeLimit.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <string>
#include <vector>

using namespace apo::sim;

namespace {

// The help asked for goes to stdout and ends well; a wrong call gets it on
// stderr with a failure.
int usage(bool asked = false)
{
    // Everything goes to one stream chosen by asked, so a piped help text stays whole.
    std::fprintf(asked ? stdout : stderr,
        "usage: apo-sim [--state FILE] COMMAND [ARGS]\n"
        "  path                               print the state file in use\n"
        "  init [--force]                     write the default state (headset plugged in, default playback)\n"
        "  remove                             delete the state file (the object is then absent)\n"
        "  show                               list USB devices, endpoints and current modes\n"
        "  plug | unplug                      headset on / off the USB (its endpoint follows)\n"
        "  default ENDPOINT|none              make an endpoint the default playback device\n"
        "  mode ENDPOINT MODE                 make the first mode whose name contains MODE current\n"
        "  get ENDPOINT MODE CONTROL          print a control of the first matching mode\n"
        "  set ENDPOINT MODE|* CONTROL VALUE  set a control in every mode whose name contains MODE\n"
        "                                     (* sets it in every mode of the endpoint)\n"
        "  formfactor ENDPOINT N              set the endpoint's form factor (3 headphones, 1 speakers)\n"
        "  tunings KEY [FILE]                 write a sample tuning database (headphone \"sample-headphone\",\n"
        "                                     route 0) encrypted with the 16-character KEY; FILE defaults to\n"
        "                                     headphone_tunings.db beside the state file, where the modes name it\n"
        "ENDPOINT is \"headset\", \"speakers\" or a part of an endpoint id or name; names of endpoints,\n"
        "modes and controls match in any case.\n"
        "The state file defaults to $ORVANTA_APO_STATEFILE, else orvanta-apo-state.txt in the user's runtime folder\n"
        "($XDG_RUNTIME_DIR; without it, or with a relative one, orvanta-runtime-<uid> in the temporary folder).\n");
    // Exit 2 tells a usage error apart from exit 1, which the commands return when they fail.
    return asked ? 0 : 2;
}

// Lowers each wide character on its own; contains and lowerEq both lower both sides through it, so
// neither depends on case.
std::wstring lowered(std::wstring text)
{
    for (auto &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Names are matched as the control centre matches them: containment, any case.
bool contains(const std::wstring &text, const std::wstring &part)
{
    // For example, contains(L"Headphones", L"PHONE") is true; an empty part matches every text,
    // because find of an empty string returns 0.
    return lowered(text).find(lowered(part)) != std::wstring::npos;
}

bool lowerEq(const std::wstring &a, const std::wstring &b) { return lowered(a) == lowered(b); }

// Names and texts of the state come from whoever wrote it (a client of the
// service may set a text): printed escaped.
std::string shown(const std::wstring &text) { return plaintext::escaped(toUtf8(text)); }

// A whole decimal int; anything else is refused rather than read as 0.
bool parseInt(const std::string &text, int &value)
{
    // Needed because strtol on "" leaves end at the terminator and would pass the checks below as
    // 0.
    if (text.empty())
        return false;
    // strtol sets errno only on overflow, so a leftover value from earlier would wrongly reject
    // the text.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Rejects trailing text such as "12x" and, where long is 64 bits, values like 3000000000 that
    // fit long but not int. Leading spaces and a sign are still accepted by strtol.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

// The control of a mode that a name means: the one of that name (any case),
// else the first whose name contains it.
template <class M>
auto findControl(M &mode, const std::wstring &name) -> decltype(&mode.controls.front())
{
    // The exact pass comes first, so "Gain" finds a control named Gain even if "PreGain" comes
    // earlier. The decltype return keeps the mode's constness, giving const Control* for a const
    // mode.
    for (auto &c : mode.controls)
        if (lowerEq(c.name, name))
            return &c;
    for (auto &c : mode.controls)
        if (contains(c.name, name))
            return &c;
    return nullptr;
}

Endpoint *pick(State &s, const std::string &which)
{
    const std::wstring w = fromUtf8(which);
    // The two keywords are compared exactly and case-sensitively, before any substring search.
    if (which == "headset")
        return s.findEndpoint(kHeadsetEndpointId);
    if (which == "speakers")
        return s.findEndpoint(kSpeakerEndpointId);
    // The first endpoint in state order wins; an empty argument matches the first endpoint.
    for (auto &e : s.endpoints)
        if (contains(e.id, w) || contains(e.friendlyName, w))
            return &e;
    return nullptr;
}

int change(const std::function<bool(State &, std::string &)> &fn)
{
    std::string error;
    bool ok = true;
    // ok carries fn's answer out of the updater, saved the outcome of update itself; error may be
    // filled by either.
    const bool saved = update([&](State &s) { ok = fn(s, error); }, &error);
    // Either failure is reported with the escaped error text and exit 1.
    if (!saved || !ok) {
        std::fprintf(stderr, "apo-sim: %s\n", plaintext::escaped(error).c_str());
        return 1;
    }
    return 0;
}

// A small tuning database as the service reads it: per sample rate one
// AES-128 (ECB, whole blocks) encrypted blob and its plain length.
int writeSampleTunings(const std::string &key, const std::string &file)
{
    // AES-128 needs exactly 16 key bytes. size() counts UTF-8 bytes, so only 16 single-byte
    // characters pass.
    if (key.size() != 16) {
        std::fprintf(stderr, "apo-sim: the key must be 16 characters\n");
        return 2;
    }
    // Built in memory and written by the atomic writer: a service reading it
    // meanwhile sees the old file or the new one, and a link left at the
    // name is replaced, not written through.
    sqlite3 *db = nullptr;
    // The handle is closed even on failure, since sqlite3_open_v2 may return one then, and closing
    // a null handle does nothing.
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "apo-sim: cannot create %s\n", plaintext::escaped(file).c_str());
        sqlite3_close(db);
        return 1;
    }
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE Asset (Uuid TEXT, AudioRouteEnum INTEGER, SampleRateEnum INTEGER, "
                           "Data BLOB, FileSize INTEGER)",
                           nullptr, nullptr, nullptr)
              == SQLITE_OK;
    // Two rows, SampleRateEnum 1 and 2, each checked by ok so the first failure stops the loop.
    for (int rate = 1; ok && rate <= 2; ++rate) {
        // 64 bytes make exactly four AES blocks. Byte i of rate r is r*16+i: rate 1 gives 16 to
        // 79, rate 2 gives 32 to 95, all within an unsigned char.
        std::vector<unsigned char> plain(64);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<unsigned char>(rate * 16 + i);
        std::vector<unsigned char> data(plain.size());
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        // With padding off, whole blocks leave EVP_EncryptUpdate at once, so no final call is
        // needed; n must equal all 64 bytes.
        ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.data()), nullptr) == 1
             && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
             && EVP_EncryptUpdate(ctx, data.data(), &n, plain.data(), static_cast<int>(plain.size())) == 1
             && n == static_cast<int>(data.size());
        // Freed on every pass, also when ctx is null, which EVP_CIPHER_CTX_free accepts.
        EVP_CIPHER_CTX_free(ctx);
        sqlite3_stmt *row = nullptr;
        // SQLITE_TRANSIENT makes SQLite copy the blob before data goes out of scope.
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Asset VALUES ('sample-headphone', 0, ?1, ?2, 60)", -1, &row, nullptr) == SQLITE_OK
             && sqlite3_bind_int(row, 1, rate) == SQLITE_OK
             && sqlite3_bind_blob(row, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT) == SQLITE_OK
             && sqlite3_step(row) == SQLITE_DONE;
        sqlite3_finalize(row);
    }
    sqlite3_int64 size = 0;
    // With flags 0 sqlite3_serialize returns a fresh copy of the whole database, which must be
    // released with sqlite3_free once copied into bytes.
    unsigned char *image = ok ? sqlite3_serialize(db, "main", &size, 0) : nullptr;
    ok = ok && image;
    const std::string bytes = ok ? std::string(reinterpret_cast<const char *>(image), size_t(size)) : std::string();
    sqlite3_free(image);
    sqlite3_close(db);
    // The message shown when the build failed before any write was tried.
    std::string error = "(the database could not be built)";
    if (ok) {
        atomicfile::FileLock lock(file);
        // Mode 0644 with fsync; passing the lock lets replace refuse if the lock file was swapped
        // meanwhile. When the lock is not held, the comma expression takes the lock's error and
        // yields false.
        ok = lock.held() ? atomicfile::replace(file, bytes, 0644, true, error, nullptr, nullptr, &lock) : (error = lock.error(), false);
    }
    if (!ok) {
        std::fprintf(stderr, "apo-sim: cannot write %s %s\n", plaintext::escaped(file).c_str(),
                     plaintext::escaped(error).c_str());
        return 1;
    }
    std::printf("%s\n", plaintext::escaped(file).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A write past the file-size limit fails with a message, not a signal.
    platform::keepRunningPastFileSizeLimit();
    // The program name is dropped; args[0] is the first option or command.
    std::vector<std::string> args(argv + 1, argv + argc);
    // --state is recognised only as the very first argument, and only when a value follows it.
    if (args.size() >= 2 && args[0] == "--state") {
        setStateFilePath(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return usage();
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
        return usage(true);
    const std::string cmd = args[0];
    // Read after the --state override, so every command uses the chosen file.
    const std::string path = stateFilePath();

    if (cmd == "path") {
        std::printf("%s\n", plaintext::escaped(path).c_str());
        return 0;
    }
    if (cmd == "init") {
        // --force counts only as the second argument.
        const bool force = args.size() > 1 && args[1] == "--force";
        State existing;
        std::string error;
        // An existing state that loads is kept and the command still succeeds; a file that fails
        // to load is overwritten.
        if (!force && loadStateFile(path, existing, error)) {
            std::printf("%s already holds a state (use --force to replace it)\n", plaintext::escaped(path).c_str());
            return 0;
        }
        if (!saveStateFile(path, defaultState(), error)) {
            std::fprintf(stderr, "apo-sim: %s\n", plaintext::escaped(error).c_str());
            return 1;
        }
        std::printf("%s\n", plaintext::escaped(path).c_str());
        return 0;
    }
    if (cmd == "remove") {
        // A change like the others: a writer that holds the lock would put
        // the file back with its change.
        atomicfile::FileLock lock(path);
        if (!lock.held()) {
            std::fprintf(stderr, "apo-sim: cannot remove %s: %s\n", plaintext::escaped(path).c_str(),
                         plaintext::escaped(lock.error()).c_str());
            return 1;
        }
        // Removed while the lock is held. The lock file itself stays, so later writers lock the
        // same inode.
        if (std::remove(path.c_str()) != 0) {
            std::fprintf(stderr, "apo-sim: cannot remove %s\n", plaintext::escaped(path).c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "show") {
        State s;
        if (!snapshot(s)) {
            std::fprintf(stderr, "apo-sim: no state at %s (run \"apo-sim init\")\n", plaintext::escaped(path).c_str());
            return 1;
        }
        std::printf("state file: %s\n", plaintext::escaped(path).c_str());
        for (const auto &u : s.usbInstanceIds)
            std::printf("usb: %s\n", shown(u).c_str());
        for (const auto &e : s.endpoints) {
            // A leading "* " marks the default playback endpoint, compared in any case.
            std::printf("%s%s\n  name: %s\n  form factor: %d  state: %u  apo: %d\n  current: %s\n",
                        lowerEq(e.id, s.defaultRenderId) ? "* " : "  ", shown(e.id).c_str(),
                        shown(e.friendlyName).c_str(), e.formFactor, e.state, e.hasApo ? 1 : 0,
                        shown(e.currentMode).c_str());
        }
        return 0;
    }
    if (cmd == "plug" || cmd == "unplug") {
        const bool in = cmd == "plug";
        // Plug leaves exactly the headset's USB id in the list, and unplug leaves it empty; any
        // other ids are dropped either way. The headset endpoint's state becomes 1 or 8, the
        // number show prints.
        return change([&](State &s, std::string &) {
            s.usbInstanceIds.clear();
            if (in)
                s.usbInstanceIds.push_back(kHeadsetUsbInstanceId);
            if (Endpoint *e = s.findEndpoint(kHeadsetEndpointId))
                e->state = in ? 1u : 8u;
            return true;
        });
    }
    // Any other argument count for a command falls through to usage at the end.
    if (cmd == "default" && args.size() == 2) {
        return change([&](State &s, std::string &error) {
            // Checked before pick, so "none" never searches for an endpoint containing it.
            if (args[1] == "none") {
                s.defaultRenderId.clear();
                return true;
            }
            Endpoint *e = pick(s, args[1]);
            if (!e) {
                error = "no endpoint " + args[1];
                return false;
            }
            s.defaultRenderId = e->id;
            return true;
        });
    }
    if (cmd == "mode" && args.size() == 3) {
        return change([&](State &s, std::string &error) {
            Endpoint *e = pick(s, args[1]);
            if (!e) {
                error = "no endpoint " + args[1];
                return false;
            }
            // The first mode in endpoint order containing the text becomes current; later matches
            // are ignored.
            for (const auto &m : e->modes) {
                if (contains(m.name, fromUtf8(args[2]))) {
                    e->currentMode = m.name;
                    return true;
                }
            }
            error = "no mode containing " + args[2];
            return false;
        });
    }
    if ((cmd == "get" && args.size() == 4) || (cmd == "set" && args.size() == 5)) {
        State s;
        if (cmd == "get") {
            if (!snapshot(s)) {
                std::fprintf(stderr, "apo-sim: no state at %s\n", plaintext::escaped(path).c_str());
                return 1;
            }
            Endpoint *e = pick(s, args[1]);
            // An unknown endpoint iterates an empty vector, whose temporary lives through the
            // loop, and ends in "no such control".
            for (const auto &m : e ? e->modes : std::vector<OpMode>()) {
                if (!contains(m.name, fromUtf8(args[2])))
                    continue;
                if (const Control *c = findControl(m, fromUtf8(args[3]))) {
                    if (c->isString)
                        std::printf("%s\n", shown(c->text).c_str());
                    else
                        std::printf("%d\n", c->value);
                    return 0;
                }
            }
            std::fprintf(stderr, "apo-sim: no such control\n");
            return 1;
        }
        return change([&](State &st, std::string &error) {
            Endpoint *e = pick(st, args[1]);
            int written = 0;
            int number = 0;
            // Parsed once up front; it matters only for numeric controls, so a string control
            // accepts any text.
            const bool isNumber = parseInt(args[4], number);
            if (e) {
                for (auto &m : e->modes) {
                    // With "*" every mode of the endpoint is tried; modes without a matching
                    // control are skipped, not errors.
                    if (args[2] != "*" && !contains(m.name, fromUtf8(args[2])))
                        continue;
                    Control *c = findControl(m, fromUtf8(args[3]));
                    if (!c)
                        continue;
                    if (c->isString) {
                        c->text = fromUtf8(args[4]);
                    } else if (!isNumber) {
                        error = "not a whole number: " + args[4];
                        return false;
                    } else {
                        c->value = number;
                        // The text is rewritten with the number, so both forms of a numeric
                        // control agree.
                        c->text = std::to_wstring(c->value);
                    }
                    ++written;
                }
            }
            // Fails when no mode had the control, including when the endpoint was not found.
            if (!written)
                error = "no such control";
            return written > 0;
        });
    }
    if (cmd == "tunings" && (args.size() == 2 || args.size() == 3))
        return writeSampleTunings(args[1], args.size() == 3 ? args[2] : tuningDatabaseFile(kTuningDatabaseName));
    if (cmd == "formfactor" && args.size() == 3) {
        return change([&](State &s, std::string &error) {
            Endpoint *e = pick(s, args[1]);
            if (!e) {
                error = "no endpoint " + args[1];
                return false;
            }
            // parseInt writes formFactor only on success, so a bad number leaves it unchanged.
            if (!parseInt(args[2], e->formFactor)) {
                error = "not a whole number: " + args[2];
                return false;
            }
            return true;
        });
    }
    // Unknown commands and wrong argument counts end here, with usage on stderr and exit 2.
    return usage();
}
