// Our own FTP client, the same on every system.  The pieces: the byte
// stream with deadlines (platform/net/transport.h, platform/net/socket.h,
// platform/net/tls.h), the control channel and its replies (control.h), the data
// connections (data.h), the remote file (remote_file.h) and the find object
// (find.h); this file holds the connection that ties them together, and the
// logon.  Server bytes are untrusted throughout: the text side lives in
// reply/listing with hard caps, and every wait on the network has a
// deadline, so a silent or hostile server ends a command with its failure
// instead of hanging it.
#include "ftp/client.h"

#include <chrono>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ftp/control.h"
#include "ftp/data.h"
#include "ftp/find.h"
#include "ftp/listing.h"
#include "ftp/protocol.h"
#include "ftp/remote_file.h"
#include "ftp/reply.h"
#include "ftp/scheme.h"
#include "ftp/timeouts.h"
#include "platform/internet/remote_rename.h"
#include "platform/internet/remote_time.h"
#include "platform/net/socket.h"
#include "platform/net/tls.h"

namespace tarvo::ftp {

namespace {

// Largest listing accepted from a server, and the most entries it may
// hold.  A longer one fails whole: a listing cut to fit would read as the
// folder's every entry.
constexpr size_t kMaxListingBytes = 64u << 20;
constexpr size_t kMaxListingEntries = 200000;

class FtpClient final : public FtpConnection, public FolderLister {
public:
    FtpClient(std::unique_ptr<Transport> control, bool passive)
        : control_(std::move(control)), data_(control_, passive) {}
    ~FtpClient() override { close(); }

    // TLS from the first byte (implicit) or after AUTH TLS (explicit), with
    // the server verified as host; every data connection is TLS as well.
    // tls: the configuration, made before the connection was (null for
    // plain FTP).
    void protect(Security security, const std::string &host, std::unique_ptr<TlsContext> tls);
    void logon(const std::string &user, const std::string &password);

    bool createDirectory(const char *name) noexcept override {
        listed_.clear();
        return simple("MKD", name, [](const Reply &r) { return r.code == 257 || r.kind() == 2; });
    }
    bool removeFile(const char *name) noexcept override {
        listed_.clear();
        return simple("DELE", name, [](const Reply &r) { return r.kind() == 2; });
    }
    bool setCurrentDirectory(const char *name) noexcept override {
        try {
            if (name == nullptr || !safeArgument(name) || !usable()) return false;
            return changeDirectory(name);
        } catch (...) {
            return false;
        }
    }
    bool currentDirectory(char *buffer, uint32_t *length) noexcept override;
    std::unique_ptr<RemoteFile> openFile(const char *name, Access access,
                                         TransferType type) noexcept override;
    std::optional<uint64_t> fileSize(const char *name) noexcept override;
    std::unique_ptr<RemoteFile> openFileAt(const char *name, Access access, uint64_t offset,
                                           Continuing *why) noexcept override;
    void watchTransfer(StopCheck stop) noexcept override {
        try {
            control_.watch(std::move(stop));
        } catch (...) {
            control_.watch({});
        }
    }
    std::unique_ptr<FindObject> createFind() noexcept override;
    void close() noexcept override { control_.quit(); }

    Renaming rename(const char *from, const char *to) noexcept override;
    bool removeDirectory(const char *name) noexcept override {
        listed_.clear();
        return simple("RMD", name, [](const Reply &r) { return r.kind() == 2; });
    }
    std::optional<uint64_t> fileTime(const char *name) noexcept override;
    TimeSetting setFileTime(const char *name, uint64_t time) noexcept override;

    // The find object's side.
    bool usable() const override { return control_.usable(); }
    std::optional<std::string> printDirectory() override;
    bool changeDirectory(const std::string &folder) override;
    std::optional<std::vector<FindEntry>> listFolder(const std::string &folder) override;

private:
    template <class Ok>
    bool simple(const char *verb, const char *name, Ok ok) noexcept;
    bool setType(TransferType type);
    // The size SIZE gives for name, or nothing when the server does not say;
    // raises when the control connection fails.
    std::optional<uint64_t> sizeOf(const char *name);
    void startTls();
    // One command and its answer for the rules of remote_time.h; nothing
    // once the connection fails.
    RemoteCommand commands();
    // Whether name is a folder, by a change into it and back to where the
    // session was (Unknown when where it was is not known; a way back that
    // fails leaves the connection broken, never in the wrong folder).
    Presence enterAndReturn(const std::string &name);

    // Over the control connection's stream, resuming its session.
    std::unique_ptr<Transport> protectData(std::unique_ptr<Transport> plain);

    NetworkUse network_;  // before the sockets, gone after them
    ControlChannel control_;
    DataConnector data_;
    Security security_ = Security::Plain;
    std::string host_;
    std::unique_ptr<TlsContext> tls_;
    bool restStream_ = false;          // FEAT listed REST STREAM: a STOR restarts at a REST
    TlsStream *tlsControl_ = nullptr;  // the control stream, while it is TLS
    bool mlsd_ = true;
    bool mlsdRefused_ = false;
    // What FEAT listed: MLST (one entry's facts) and MFMT (setting a time).
    bool mlst_ = false;
    bool mfmt_ = false;
    char type_ = 0;  // 'I' or 'A' once set
    // What the server said of the current folder: its name from PWD, and
    // the absolute folder of the last CWD that it took; both are forgotten
    // at the next CWD.
    std::optional<std::string> here_;
    std::string changedTo_;
    // Keeps the folder a PWD reply names, if it names one.
    void takeDirectory(const Reply &r);
    // The last SIZE answer, for the download that opens the same file right
    // after it: valid while no other command has gone out.
    struct {
        std::string name;
        std::optional<uint64_t> size;
        uint64_t sent = 0;
        bool held = false;
    } sized_;
    // The sizes of the files of the last listing, by the name a transfer
    // gives them; forgotten when anything may have changed a folder.
    std::unordered_map<std::string, uint64_t> listed_;
};

bool FtpClient::changeDirectory(const std::string &folder) {
    // A change to where the server already is asks it nothing.
    bool absolute = !folder.empty() && folder.front() == '/';
    if (absolute && ((here_ && *here_ == folder) || changedTo_ == folder)) return true;
    here_.reset();
    changedTo_.clear();
    listed_.clear();  // relative names now mean other files
    // PWD goes in the same write: where the change led (or that it led
    // nowhere) is known without a round trip of its own when asked next.
    control_.send({"CWD " + folder, "PWD"});
    bool ok = control_.finalReply().kind() == 2;
    if (ok && absolute) changedTo_ = folder;
    takeDirectory(control_.finalReply());
    return ok;
}

void FtpClient::protect(Security security, const std::string &host,
                        std::unique_ptr<TlsContext> tls) {
    security_ = security;
    host_ = host;
    if (security == Security::Plain) return;
    tls_ = std::move(tls);
    if (security == Security::ImplicitTls) startTls();
    data_.protect(
        [this](std::unique_ptr<Transport> plain) { return protectData(std::move(plain)); });
}

void FtpClient::startTls() {
    control_.upgrade([this](std::unique_ptr<Transport> plain) {
        auto tls = platform::startTls(*tls_, std::move(plain), host_, nullptr, timeouts().replyMs);
        tlsControl_ = tls.get();
        return tls;
    });
}

std::unique_ptr<Transport> FtpClient::protectData(std::unique_ptr<Transport> plain) {
    // TLS 1.3 servers send the session's tickets after the handshake; the
    // control connection has read them with the replies since, so its
    // session is the latest one the server gave.
    return platform::startTlsDeferred(*tls_, std::move(plain), host_, tlsControl_);
}

void FtpClient::logon(const std::string &user, const std::string &password) {
    Reply greeting = control_.reply();
    for (int i = 0; greeting.code == 120 && i < kMaxPreliminary; ++i) greeting = control_.reply();
    if (greeting.code != 220) raise("The FTP server refused the connection");
    if (security_ == Security::ExplicitTls) {
        // RFC 4217: TLS before the user name; a server that will not is
        // left, never logged on to in plain text.
        if (control_.command("AUTH TLS").code != 234) raise("The FTP server refused TLS");
        startTls();
    }
    Reply r = control_.command("USER " + user);
    // What the session needs before its first transfer goes out with the
    // password, so that the logon costs no round trip beyond the password's
    // own: no buffer size on a stream protocol and private (TLS) data
    // connections, the features (is there a machine listing?), and binary
    // transfers.  A server that answers them before it has taken the
    // password in (530) is asked again only for what a command needs: TYPE
    // before the first transfer, MLSD tried at the first listing.
    std::vector<std::string> after;
    if (security_ != Security::Plain) after = {"PBSZ 0", "PROT P"};
    after.push_back("FEAT");
    after.push_back("TYPE I");
    if (r.code == 331) {
        std::vector<std::string> lines{"PASS " + password};
        lines.insert(lines.end(), after.begin(), after.end());
        control_.send(lines);
        r = control_.finalReply();
    } else if (r.code == 230 || r.code == 202) {
        control_.send(after);
    }
    // 332 asks for an account, which a logon here never has.
    if (r.code != 230 && r.code != 202) raise("The FTP server refused the logon");
    int buffer = 0, protection = 0;
    if (security_ != Security::Plain) {
        buffer = control_.finalReply().code;
        protection = control_.finalReply().code;
    }
    Reply feat = control_.finalReply();
    restStream_ = featHasRestStream(feat);
    // No FEAT at all (500, 502) is an older server, which has no MLSD
    // either; any other answer leaves the question to the first listing.
    mlsd_ = feat.code == 211 ? featHasMlsd(feat) : feat.code != 500 && feat.code != 502;
    mlst_ = feat.code == 211 && featureListed(feat.lines, "MLST");
    mfmt_ = feat.code == 211 && featureListed(feat.lines, "MFMT");
    if (control_.finalReply().kind() == 2) type_ = 'I';
    if (security_ != Security::Plain) {
        // Asked before the logon had taken effect, they are asked again;
        // a server that refuses protected data connections is left.
        if (buffer == 530 || protection == 530) {
            buffer = control_.command("PBSZ 0").code;
            protection = buffer / 100 == 2 ? control_.command("PROT P").code : 0;
        }
        if (buffer / 100 != 2 || protection / 100 != 2)
            raise("The FTP server refused protected data connections");
    }
}

template <class Ok>
bool FtpClient::simple(const char *verb, const char *name, Ok ok) noexcept {
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return false;
        return ok(control_.command(std::string(verb) + " " + name));
    } catch (...) {
        return false;
    }
}

std::optional<std::string> FtpClient::printDirectory() {
    if (here_) return here_;
    takeDirectory(control_.command("PWD"));
    return here_;
}

void FtpClient::takeDirectory(const Reply &r) {
    if (r.code != 257) return;
    // The name is on the reply's first line.
    std::string_view first = r.lines.front();
    here_ = parse257(first.size() > 4 ? first.substr(4) : std::string_view());
}

bool FtpClient::currentDirectory(char *buffer, uint32_t *length) noexcept {
    try {
        if (buffer == nullptr || length == nullptr || !usable()) return false;
        auto name = printDirectory();
        if (!name || name->size() + 1 > *length) return false;
        std::memcpy(buffer, name->c_str(), name->size() + 1);
        *length = static_cast<uint32_t>(name->size());
        return true;
    } catch (...) {
        return false;
    }
}

bool FtpClient::setType(TransferType type) {
    char want = type == TransferType::Binary ? 'I' : 'A';
    if (type_ == want) return true;
    Reply r = control_.command(std::string("TYPE ") + want);
    if (r.kind() != 2) return false;
    type_ = want;
    return true;
}

std::unique_ptr<RemoteFile> FtpClient::openFile(const char *name, Access access,
                                                TransferType type) noexcept {
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return nullptr;
        if (access != Access::Read && access != Access::Write) return nullptr;
        if (!setType(type)) return nullptr;
        bool reading = access == Access::Read;
        std::optional<uint64_t> size;
        std::string ask;
        if (reading) {
            bool known = sized_.held && sized_.sent == control_.sent() && sized_.name == name;
            if (known)
                size = sized_.size;
            else
                ask = std::string("SIZE ") + name;
        } else {
            listed_.clear();
        }
        sized_.held = false;
        Reply opening, answer;
        std::optional<Reply> verdict;
        auto data = data_.open(std::string(reading ? "RETR " : "STOR ") + name, !reading, &opening,
                               &verdict, ask, &answer);
        if (!ask.empty() && answer.code == 213) size = parseSize(answer.text());
        if (!data) return nullptr;
        if (reading && !size) size = parseOpeningBytes(opening.text());
        return std::make_unique<FtpRemoteFile>(control_, std::move(data), reading, size,
                                               std::move(verdict));
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<RemoteFile> FtpClient::openFileAt(const char *name, Access access, uint64_t offset,
                                                  Continuing *why) noexcept {
    *why = Continuing::Refused;
    if (offset == 0) {
        auto file = openFile(name, access, TransferType::Binary);
        if (file) *why = Continuing::Opened;
        return file;
    }
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return nullptr;
        if (access != Access::Read && access != Access::Write) return nullptr;
        if (!setType(TransferType::Binary)) return nullptr;
        bool reading = access == Access::Read;
        std::optional<uint64_t> whole;
        std::string ask;
        std::string command;
        if (reading) {
            if (sized_.held && sized_.sent == control_.sent() && sized_.name == name)
                whole = sized_.size;
            else
                ask = std::string("SIZE ") + name;
            data_.restartAt(offset);
            command = std::string("RETR ") + name;
        } else {
            // The size is asked afresh, past every answer kept: what was
            // written at offset would otherwise land on a file that has
            // changed since the caller looked, and APPE adds at whatever
            // end the file has now.
            if (sizeOf(name) != offset) {
                *why = Continuing::Changed;
                return nullptr;
            }
            if (restStream_) data_.restartAt(offset);
            command = std::string(restStream_ ? "STOR " : "APPE ") + name;
        }
        if (!reading) listed_.clear();
        sized_.held = false;
        Reply opening, answer;
        std::optional<Reply> verdict;
        auto data = data_.open(command, !reading, &opening, &verdict, ask, &answer);
        if (!ask.empty() && answer.code == 213) whole = parseSize(answer.text());
        if (!data && !reading && restStream_ && !data_.restartRefused() && usable()) {
            // A server may list REST STREAM and still refuse a STOR after a
            // REST: the refused STOR changed nothing, so APPE goes in its
            // place, on this file and on every later one.
            restStream_ = false;
            if (sizeOf(name) != offset) {
                *why = Continuing::Changed;
                return nullptr;
            }
            data = data_.open(std::string("APPE ") + name, true, &opening, &verdict);
        }
        if (!data) {
            if (data_.restartRefused()) *why = Continuing::RestRefused;
            return nullptr;
        }
        // What is left to read from offset on.  A 150's byte count is not
        // taken here: servers give the whole file's there, or the rest's.
        // A file shorter than offset is one that changed: the transfer
        // reads what comes, and its end tells.
        std::optional<uint64_t> size;
        if (reading && whole && *whole >= offset) size = *whole - offset;
        *why = Continuing::Opened;
        return std::make_unique<FtpRemoteFile>(control_, std::move(data), reading, size,
                                               std::move(verdict));
    } catch (...) {
        return nullptr;
    }
}

std::optional<uint64_t> FtpClient::fileSize(const char *name) noexcept {
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return std::nullopt;
        // Some servers refuse SIZE in ASCII mode.
        // A file of the last listing: its size there is the answer, and the
        // download asks SIZE itself, with its data connection.
        if (auto it = listed_.find(name); it != listed_.end()) return it->second;
        if (!setType(TransferType::Binary)) return std::nullopt;
        sized_.held = false;
        auto size = sizeOf(name);
        sized_ = {name, size, control_.sent(), true};
        return size;
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<uint64_t> FtpClient::sizeOf(const char *name) {
    Reply r = control_.command(std::string("SIZE ") + name);
    if (r.code == 213) return parseSize(r.text());
    return std::nullopt;
}

std::optional<std::vector<FindEntry>> FtpClient::listFolder(const std::string &folder) {
    if (!safeArgument(folder)) return std::nullopt;
    std::string arg = folder.empty() ? std::string() : " " + folder;
    bool machine = mlsd_ && !mlsdRefused_;
    Reply opening;
    std::optional<Reply> verdict;  // the listing's final reply, when it came first
    auto data = data_.open((machine ? "MLSD" : "LIST") + arg, false, &opening, &verdict);
    if (!data && machine && opening.kind() == 5) {
        if (opening.code == 500 || opening.code == 502) mlsdRefused_ = true;
        machine = false;
        data = data_.open("LIST" + arg, false, &opening, &verdict);
    }
    if (!data) return std::nullopt;

    // Today's date (UTC) dates the LIST lines that give no year.
    const std::chrono::year_month_day today{
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    const int year = static_cast<int>(today.year());
    const int month = static_cast<int>(static_cast<unsigned>(today.month()));
    std::vector<FindEntry> entries;
    std::string line;
    bool overlong = false;
    size_t total = 0;
    auto take = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!overlong && !line.empty()) {
            auto e = machine ? parseMlsdLine(line) : parseListLine(line, year, month);
            if (e && entries.size() == kMaxListingEntries)
                raise("The listing has too many entries");
            if (e) entries.push_back(std::move(*e));
        }
        line.clear();
        overlong = false;
    };
    char buf[16384];
    try {
        for (;;) {
            size_t n = data->readSome(buf, sizeof buf, timeouts().dataMs);
            if (n == 0) break;
            total += n;
            if (total > kMaxListingBytes) raise("The listing is too long");
            for (size_t i = 0; i < n; ++i) {
                if (buf[i] == '\n') {
                    take();
                } else if (line.size() < kMaxLine) {
                    line += buf[i];
                } else {
                    overlong = true;  // the line is skipped
                }
            }
        }
        if (!line.empty()) take();
    } catch (const InternetError &) {
        // A reset, a stall, or a listing too long or of too many entries:
        // the replies meant for it (426, 226) must not answer the next
        // command.  (A verdict that came before the data was read already.)
        data->close();
        if (!verdict) control_.resync();
        return std::nullopt;
    }
    // A listing has no announced length: an end of its TLS stream without
    // the close notification may be a cut anyone on the path made.
    if (data->cutShort()) {
        data->close();
        if (!verdict) control_.resync();
        return std::nullopt;
    }
    data->close();
    Reply done = verdict ? std::move(*verdict) : control_.finalReply();
    if (done.kind() != 2) return std::nullopt;
    // By the names a transfer gives these files: bare in the current
    // folder, or under the folder as it was named.
    listed_.clear();
    std::string prefix = folder.empty() || folder == "." ? std::string()
                         : folder.back() == '/'          ? folder
                                                         : folder + "/";
    for (const auto &e : entries)
        if ((e.attributes & kAttributeFolder) == 0) listed_[prefix + e.name] = e.size;
    return entries;
}

std::unique_ptr<FindObject> FtpClient::createFind() noexcept {
    try {
        return makeFtpFind(*this);
    } catch (...) {
        return nullptr;
    }
}

RemoteCommand FtpClient::commands() {
    return [this](const std::string &line) -> std::optional<RemoteAnswer> {
        try {
            if (!usable()) return std::nullopt;
            Reply r = control_.command(line);
            return RemoteAnswer{r.code, std::move(r.lines)};
        } catch (const InternetError &) {
            return std::nullopt;
        }
    };
}

Presence FtpClient::enterAndReturn(const std::string &name) {
    auto back = printDirectory();
    if (!back || back->empty()) return Presence::Unknown;
    if (control_.command("CWD " + name).kind() != 2) return Presence::Absent;
    here_.reset();
    changedTo_.clear();
    listed_.clear();
    if (control_.command("CWD " + *back).kind() != 2) {
        control_.markBroken();
        return Presence::Present;
    }
    here_ = *back;
    return Presence::Present;
}

Renaming FtpClient::rename(const char *from, const char *to) noexcept {
    try {
        if (from == nullptr || to == nullptr || *from == 0 || *to == 0 || !safeArgument(from) ||
            !safeArgument(to) || !usable())
            return Renaming::Failed;
        NameProbes probes;
        if (mlst_)
            probes.machineEntry = [this](const std::string &n) {
                return control_.command("MLST " + n).kind() == 2 ? Presence::Present
                                                                 : Presence::Absent;
            };
        probes.fileSize = [this](const std::string &n) {
            // Some servers refuse SIZE in ASCII mode.
            return setType(TransferType::Binary) && control_.command("SIZE " + n).code == 213
                       ? Presence::Present
                       : Presence::Absent;
        };
        probes.folderNames =
            [this](const std::string &folder) -> std::optional<std::vector<std::string>> {
            auto entries = listFolder(folder);
            if (!entries) return std::nullopt;
            std::vector<std::string> names;
            for (auto &e : *entries) names.push_back(std::move(e.name));
            return names;
        };
        // MLST sees every entry; without it a folder that the listing
        // leaves out is found by going into it.
        if (!mlst_) probes.enterFolder = [this](const std::string &n) { return enterAndReturn(n); };
        Presence taken = lookUpTarget(to, probes);
        listed_.clear();
        sized_.held = false;
        if (taken == Presence::Present) return Renaming::Taken;
        if (taken == Presence::Unknown || !usable()) return Renaming::Unchecked;
        if (control_.command(std::string("RNFR ") + from).code != 350) return Renaming::Failed;
        // RNTO follows at once: a server holds the pending rename for the
        // next command only, and some refuse every other one until it comes.
        return control_.command(std::string("RNTO ") + to).kind() == 2 ? Renaming::Renamed
                                                                       : Renaming::Failed;
    } catch (...) {
        return Renaming::Failed;
    }
}

std::optional<uint64_t> FtpClient::fileTime(const char *name) noexcept {
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return std::nullopt;
        return remoteFileTime(name, mlst_, commands());
    } catch (...) {
        return std::nullopt;
    }
}

TimeSetting FtpClient::setFileTime(const char *name, uint64_t time) noexcept {
    try {
        if (name == nullptr || !safeArgument(name) || !usable()) return TimeSetting::Failed;
        return setRemoteFileTime(name, time, mfmt_, commands());
    } catch (...) {
        return TimeSetting::Failed;
    }
}

// The security, host and port that a server argument names.
struct Target {
    Security security = Security::Plain;
    std::string host;
    uint16_t port = 21;
};

Target parseServer(const char *server, uint16_t port) {
    if (server == nullptr) raise("No FTP server was named");
    // The scheme comes off first: the resolver must never see it.
    auto scheme = splitScheme(server);
    if (!scheme) raise("The FTP server's name is malformed");
    Target t;
    t.security = scheme->security;
    t.port = port != 0 ? port : scheme->defaultPort;
    if (!splitServer(scheme->rest, t.host, t.port)) raise("The FTP server's name is malformed");
    if (!safeArgument(t.host)) raise("The logon holds a line break");
    return t;
}

std::unique_ptr<FtpConnection> logOn(const Target &target, const char *user, const char *password,
                                     bool passive) {
    // A logon without a user name is an anonymous one (RFC 1635).
    std::string userName = user != nullptr ? user : "anonymous";
    std::string pass = password != nullptr ? password : (user == nullptr ? "anonymous@" : "");
    if (!safeArgument(userName) || !safeArgument(pass)) raise("The logon holds a line break");

    NetworkUse network;
    // A system without TLS fails the logon before anything goes out.
    std::unique_ptr<TlsContext> tls;
    if (target.security != Security::Plain) tls = newTlsContext();
    Socket control;
    for (const Address &a : resolve(target.host, target.port)) {
        control = connectTo(a, timeouts().connectMs);
        if (control.valid()) break;
    }
    if (!control.valid()) raise("The attempt to connect to the server failed");
    tuneControl(control.handle());
    auto client =
        std::make_unique<FtpClient>(std::make_unique<SocketTransport>(std::move(control)), passive);
    client->protect(target.security, target.host, std::move(tls));
    client->logon(userName, pass);
    return client;
}

}  // namespace

std::unique_ptr<FtpConnection> connect(const char *server, const char *user, const char *password,
                                       uint16_t port, bool passive) {
    return logOn(parseServer(server, port), user, password, passive);
}

std::unique_ptr<FtpConnection> connectVia(InternetSession &session, const char *server,
                                          const char *user, const char *password, uint16_t port,
                                          bool passive) {
    Target target = parseServer(server, port);
    if (!session.systemFtp()) return logOn(target, user, password, passive);
    // The system's client has no FTP over TLS; those schemes never fall
    // back to a plain logon, which would send the password in the clear.
    if (target.security != Security::Plain)
        raise("FTP over TLS is not available with the system's FTP client");
    return session.openFtp(target.host, target.port, user, password, passive);
}

}  // namespace tarvo::ftp
