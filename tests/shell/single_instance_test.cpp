/*
 * Checks that one process holds the instance and that later launches reach it over a local socket,
 * using objects in this process and a separate probe program. A test starts a primary, makes it
 * listen, sends it a launch through SingleInstance::start, a probe or a raw socket, and reads the
 * outcome from the secondLaunch signal or a probe's output. A primary in this process is served by
 * this event loop, so waits on its peers go through spinUntil; a blocking wait would starve it.
 * Environment variables, restored by ScopedEnv, decide where the lock and socket files go.
 */
#include "shell/instance/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "shell/instance/launch_message.h"

namespace pellvane {
namespace {

using namespace Qt::StringLiterals;
using shell::LaunchMessage;
using shell::SingleInstance;

const QString kAppId = u"app.pellvane.unit-test"_s;
// The probe's path is compiled in through a macro that the build has to define.
const QString kProbe = QStringLiteral(PELLVANE_INSTANCE_PROBE);
constexpr int kGuardMs = 30000;  // only a guard against hanging, never a measurement

// Runs the event loop until `done` holds; false if the guard ran out.
bool spinUntil(const std::function<bool()>& done) {
  const QDeadlineTimer guard(kGuardMs);
  // The condition is tested before the guard, so a result that is already there counts even when
  // time is up.
  while (!done()) {
    if (guard.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Builds the 8 bytes in front of a message: four magic characters, then the body length as a
// big-endian 32-bit number, so 14 is sent as 00 00 00 0E. The length is whatever the caller says,
// which lets tests announce a body that does not follow.
QByteArray header(const char* magic, quint32 bodyBytes) {
  QByteArray bytes(magic, 4);
  char length[4];
  qToBigEndian(bodyBytes, length);
  return bytes + QByteArray(length, 4);
}

// The first index picks the emission and the second the signal's parameter: 0 is the argument
// list, 1 the working directory.
std::vector<std::string> argumentsOf(const QSignalSpy& launches, qsizetype index) {
  return launches.at(index).at(0).value<std::vector<std::string>>();
}

std::string workingDirectoryOf(const QSignalSpy& launches, qsizetype index) {
  return launches.at(index).at(1).value<std::string>();
}

// Wraps a JSON body in the PVL1 form with its true length, so a refusal of such a frame is about
// the body.
QByteArray frameOf(const QByteArray& body) { return header("PVL1", static_cast<quint32>(body.size())) + body; }

// Sets or unsets a variable for one scope and restores it afterwards. The environment belongs to
// the whole process and is inherited by probes started meanwhile, which is how they find the same
// directories as the test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const QByteArray& value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    // A null value removes the variable, which differs from setting it to an empty text.
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ~ScopedEnv() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  // Just the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  // Tells a variable that was set but empty from one that was not set, which old_ alone would not
  // show.
  bool had_;
  QByteArray old_;
};

// Gives each test its own runtime directory, so that it cannot meet an instance of another test or
// of the user's session.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    runtimeEnv_ = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
  }
  void TearDown() override {
    // A probe that became the primary runs its event loop until it is killed, so the ones still
    // alive are ended here, before their directory is removed.
    for (auto& probe : probes_) {
      if (probe->state() != QProcess::NotRunning) {
        probe->kill();
        probe->waitForFinished();
      }
    }
  }

  // The common stem of the instance's files: directory, application id and effective user id. For
  // user 1000 it ends in app.pellvane.unit-test-1000, and .lock or .sock is added to it.
  QString base() const { return runtime_.path() + u'/' + kAppId + u'-' + QString::number(::geteuid()); }

  // Start takes the name and listen then opens the socket, so both are needed before a later
  // launch can be served. ASSERT macros do not work in a function that returns a value, so a
  // failed start is recorded with EXPECT and returned as null, and callers must check for that.
  static std::unique_ptr<SingleInstance> startListening() {
    auto started = SingleInstance::start(kAppId, LaunchMessage{{"/usr/bin/pellvane"}, "/"});
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    if (!started.ok()) return nullptr;
    EXPECT_FALSE(started->handedOver());
    if (started->handedOver()) return nullptr;
    auto listening = started->primary->listen();
    EXPECT_TRUE(listening.ok()) << (listening.ok() ? "" : listening.error().message);
    return std::move(started->primary);
  }

  std::unique_ptr<SingleInstance> startPrimary() { return startListening(); }

  // Starts the probe with the application id in front of the given arguments, which begin with the
  // mode. The fixture owns the process; the returned pointer stays valid when probes_ grows,
  // because the vector moves only the owning pointers.
  QProcess* probe(const QStringList& arguments, const QString& workingDirectory = QString()) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(kProbe);
    process->setArguments(QStringList{kAppId} + arguments);
    if (!workingDirectory.isEmpty()) process->setWorkingDirectory(workingDirectory);
    // Keeps warnings on standard error out of the output that tests compare exactly.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start();
    EXPECT_TRUE(process->waitForStarted());
    probes_.push_back(std::move(process));
    return probes_.back().get();
  }

  // Waits for the probe to end while this process keeps serving its socket.
  static bool finished(QProcess* process) {
    return spinUntil([process] { return process->state() == QProcess::NotRunning; });
  }

  // Declared first and so destroyed last: the processes are gone and the variable is restored
  // before the directory is deleted.
  QTemporaryDir runtime_;
  std::unique_ptr<ScopedEnv> runtimeEnv_;
  std::vector<std::unique_ptr<QProcess>> probes_;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverArgumentsAndWorkingDirectory) {
  auto primary = startPrimary();
  ASSERT_TRUE(primary);
  QSignalSpy launches(primary.get(), &SingleInstance::secondLaunch);

  QTemporaryDir elsewhere;
  const QString path = u"r\u00e9port 100% + & # ?.pdf"_s;
  // The path mixes non-ASCII text with characters that shells and addresses treat specially, and
  // the empty last argument checks that empty ones are not dropped.
  QProcess* later = probe({u"run"_s, u"--share"_s, path, QString()}, elsewhere.path());
  ASSERT_TRUE(finished(later));
  EXPECT_EQ(later->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(later->exitCode(), 0);
  // The later launch never built an application object.
  EXPECT_EQ(later->readAllStandardOutput(), "handed-over\n");

  ASSERT_TRUE(spinUntil([&] { return launches.count() == 1; }));
  // The list starts with the program path, since the probe passes on its own argv[0].
  EXPECT_EQ(argumentsOf(launches, 0),
            (std::vector<std::string>{kProbe.toStdString(), "--share", path.toStdString(), ""}));
  // Compared in canonical form, because the temporary directory may be reached through a symbolic
  // link.
  EXPECT_EQ(QFileInfo(QString::fromStdString(workingDirectoryOf(launches, 0))).canonicalFilePath(),
            QFileInfo(elsewhere.path()).canonicalFilePath());
}

// The primary is a probe here, with an event loop of its own, so this test may block in
// waitForFinished.
TEST_F(SingleInstanceTest, RunningInstanceInAnotherProcessGetsEachLaunchInTurn) {
  QProcess* first = probe({u"run"_s});
  ASSERT_TRUE(first->waitForReadyRead(kGuardMs));
  ASSERT_EQ(first->readLine(), "primary\n");

  // The second round passes no extra arguments: such a launch is still reported, with the program
  // path as its one argument.
  for (const QStringList& extra : {QStringList{u"--share"_s, u"a.txt"_s}, QStringList{}}) {
    QProcess* later = probe(QStringList{u"run"_s} + extra);
    ASSERT_TRUE(later->waitForFinished(kGuardMs));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_EQ(later->readAllStandardOutput(), "handed-over\n");

    // The line may already be buffered, and waitForReadyRead waits for new data only, so
    // canReadLine is asked first.
    ASSERT_TRUE(first->canReadLine() || first->waitForReadyRead(kGuardMs));
    const QJsonObject line = QJsonDocument::fromJson(first->readLine()).object();
    EXPECT_EQ(line.value(u"args"_s).toArray().toVariantList(), QVariant(QStringList{kProbe} + extra).toList());
  }
}

TEST_F(SingleInstanceTest, KilledInstanceLeavesNothingThatBlocksTheNextStart) {
  QProcess* crashed = probe({u"run"_s});
  ASSERT_TRUE(crashed->waitForReadyRead(kGuardMs));
  ASSERT_EQ(crashed->readLine(), "primary\n");
  crashed->kill();  // SIGKILL: no clean-up at all
  ASSERT_TRUE(crashed->waitForFinished(kGuardMs));
  // Confirms that the kill left both files behind. Otherwise the start below would prove nothing
  // about stale ones.
  ASSERT_TRUE(QFileInfo::exists(base() + u".lock"_s));
  ASSERT_TRUE(QFileInfo::exists(base() + u".sock"_s));

  auto primary = startPrimary();
  ASSERT_TRUE(primary);
  QSignalSpy launches(primary.get(), &SingleInstance::secondLaunch);
  QProcess* later = probe({u"run"_s, u"--share"_s, u"x"_s});
  ASSERT_TRUE(finished(later));
  EXPECT_EQ(later->exitCode(), 0);
  EXPECT_TRUE(spinUntil([&] { return launches.count() == 1; }));
}

TEST_F(SingleInstanceTest, EndingTheInstanceRemovesItsFilesAndFreesTheName) {
  auto primary = startPrimary();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->socketPath(), base() + u".sock"_s);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(primary->socketPath()).constData(), &info), 0);
  // The mask 077 selects the rights of group and others: mode 0600 gives 0 and passes, while 0644
  // would give 044.
  EXPECT_EQ(info.st_mode & 077, 0u) << "socket open to others";

  primary.reset();
  EXPECT_FALSE(QFileInfo::exists(base() + u".lock"_s));
  EXPECT_FALSE(QFileInfo::exists(base() + u".sock"_s));
  // The temporary primary made here has to win the name again, which shows that the lock was given
  // up along with the files.
  EXPECT_TRUE(startPrimary());
}

struct BadMessage {
  const char* name;
  QByteArray bytes;
};

void PrintTo(const BadMessage& message, std::ostream* out) { *out << message.name; }

const QByteArray kValidBody = R"({"args":["pellvane","--share","x"],"cwd":"/"})";

// The fixture already derives from testing::Test, so the parameter support comes from
// WithParamInterface; TestWithParam would bring in Test a second time.
class MalformedLaunch : public SingleInstanceTest, public ::testing::WithParamInterface<BadMessage> {};

TEST_P(MalformedLaunch, IsRefusedWithoutEffectAndTheInstanceServesOn) {
  auto primary = startPrimary();
  ASSERT_TRUE(primary);
  QSignalSpy launches(primary.get(), &SingleInstance::secondLaunch);

  QLocalSocket bad;
  bad.connectToServer(primary->socketPath());
  ASSERT_TRUE(spinUntil([&] { return bad.state() == QLocalSocket::ConnectedState; }));
  bad.write(GetParam().bytes);
  // Waits for the instance to close the connection: a malformed message has to end it, not leave
  // it hanging.
  ASSERT_TRUE(spinUntil([&] { return bad.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_FALSE(bad.readAll().contains(LaunchMessage::kLaunchAccepted));

  QLocalSocket good;
  good.connectToServer(primary->socketPath());
  good.write(frameOf(kValidBody));
  // Also stops on a disconnect, so a wrongly refused message fails at the comparison below instead
  // of using up the whole guard time.
  ASSERT_TRUE(spinUntil([&] { return good.bytesAvailable() > 0 || good.state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(good.readAll(), QByteArray(1, LaunchMessage::kLaunchAccepted));
  // The count covers both connections, so a single launch with the good message's arguments shows
  // that the bad one caused none.
  ASSERT_TRUE(spinUntil([&] { return launches.count() == 1; }));
  EXPECT_EQ(argumentsOf(launches, 0), (std::vector<std::string>{"pellvane", "--share", "x"}));
}

// Most cases break one rule and keep the rest valid: other_version has a good body and length
// under a different magic, and trailing_bytes is a good frame plus one byte. The two beyond_cap
// cases send just a header, so the announced length alone must lead to refusal. One of them
// announces a body that makes header and body together one byte more than kMaxMessageBytes. The
// explicit sizes 14 and 4 are needed because those literals contain NUL bytes, which would
// otherwise end them early.
INSTANTIATE_TEST_SUITE_P(
    Frames, MalformedLaunch,
    ::testing::Values(
        BadMessage{"garbage", "hello, running instance"},
        BadMessage{"other_version", header("PVL3", static_cast<quint32>(kValidBody.size())) + kValidBody},
        BadMessage{"length_beyond_cap", header("PVL1", 0xFFFFFFFFu)},
        BadMessage{"bytes_form_without_directory", header("PVL2", 14) + QByteArray("\0\0\0\2\0\0\0\1p\0\0\0\1/", 14)},
        BadMessage{"nul_in_path", LaunchMessage{{"pellvane", "--share", std::string("/a\0b", 4)}, "/"}.encode()},
        BadMessage{"one_byte_beyond_cap", header("PVL1", static_cast<quint32>(SingleInstance::kMaxMessageBytes -
                                                                              LaunchMessage::kHeaderBytes + 1))},
        BadMessage{"not_json", frameOf("{args")}, BadMessage{"array", frameOf("[\"pellvane\"]")},
        BadMessage{"args_not_array", frameOf(R"({"args":"pellvane","cwd":"/"})")},
        BadMessage{"no_program_path", frameOf(R"({"args":[],"cwd":"/"})")},
        BadMessage{"argument_not_text", frameOf(R"({"args":["pellvane",1],"cwd":"/"})")},
        BadMessage{"cwd_missing", frameOf(R"({"args":["pellvane"]})")},
        BadMessage{"extra_member", frameOf(R"({"args":["pellvane"],"cwd":"/","window":"main"})")},
        BadMessage{"trailing_bytes", frameOf(kValidBody) + "x"}),
    [](const ::testing::TestParamInfo<BadMessage>& test) { return std::string(test.param.name); });

TEST_F(SingleInstanceTest, PeerThatHangsUpMidMessageChangesNothing) {
  auto primary = startPrimary();
  ASSERT_TRUE(primary);
  QSignalSpy launches(primary.get(), &SingleInstance::secondLaunch);
  {
    QLocalSocket partial;
    partial.connectToServer(primary->socketPath());
    ASSERT_TRUE(spinUntil([&] { return partial.state() == QLocalSocket::ConnectedState; }));
    // The first 20 bytes are the 8 header bytes and 12 bytes of the body, so the header is
    // complete and the body is cut off.
    partial.write(frameOf(kValidBody).left(20));
    partial.flush();
    partial.disconnectFromServer();
  }
  QLocalSocket good;
  good.connectToServer(primary->socketPath());
  good.write(frameOf(kValidBody));
  ASSERT_TRUE(spinUntil([&] { return launches.count() > 0; }));
  // One more round of events gives a launch wrongly made from the partial message a chance to
  // appear before the count.
  QCoreApplication::processEvents();
  EXPECT_EQ(launches.count(), 1);
}

// A message this large will normally arrive in several pieces, so the receiver has to collect them
// until the announced length is reached.
TEST_F(SingleInstanceTest, LargeCommandLineWithinTheCapIsDelivered) {
  auto primary = startPrimary();
  ASSERT_TRUE(primary);
  QSignalSpy launches(primary.get(), &SingleInstance::secondLaunch);
  const std::string big(512 * 1024, '\xE9');  // 512 KiB, not UTF-8

  QLocalSocket client;
  client.connectToServer(primary->socketPath());
  client.write(LaunchMessage{{"pellvane", "--share", big}, "/"}.encode());
  ASSERT_TRUE(spinUntil([&] { return launches.count() == 1; }));
  // Index 2 is the path after the program name and the option; it must match byte for byte.
  EXPECT_EQ(argumentsOf(launches, 0).at(2), big);
}

// Compares hex, because the texts in the probe's JSON line cannot carry bytes that are not UTF-8.
TEST_F(SingleInstanceTest, PathBytesThatAreNotUtf8ArriveUnchanged) {
  QProcess* first = probe({u"run"_s});
  ASSERT_TRUE(first->waitForReadyRead(kGuardMs));
  ASSERT_EQ(first->readLine(), "primary\n");

  // This process is the later launch, handing over without an application loop of its own.
  const std::vector<std::string> arguments{"/usr/bin/pellvane", "--share", "/tmp/caf\xE9 \xFF.txt"};
  auto later = SingleInstance::start(kAppId, LaunchMessage{arguments, "/home/\xFF"});
  ASSERT_TRUE(later.ok()) << later.error().message;
  ASSERT_TRUE(later->handedOver());

  ASSERT_TRUE(first->canReadLine() || first->waitForReadyRead(kGuardMs));
  const QJsonObject line = QJsonDocument::fromJson(first->readLine()).object();
  QStringList hex;
  for (const std::string& argument : arguments) hex << QString::fromLatin1(QByteArray::fromStdString(argument).toHex());
  EXPECT_EQ(line.value(u"argsHex"_s).toVariant().toStringList(), hex);
  // The directory /home/ followed by the byte FF: 2f 68 6f 6d 65 2f are the six characters, then
  // ff.
  EXPECT_EQ(line.value(u"cwdHex"_s).toString(), u"2f686f6d652fff"_s);
}

TEST_F(SingleInstanceTest, LaunchFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto primary = startPrimary();
  ASSERT_TRUE(primary);
  QSignalSpy launches(primary.get(), &SingleInstance::secondLaunch);

  // The same message from this user is accepted, so the refusal below is the user check.
  QProcess* same = probe({u"raw"_s, primary->socketPath(), u"--share"_s, u"/same"_s});
  ASSERT_TRUE(finished(same));
  ASSERT_EQ(same->readAllStandardOutput(), "acknowledged\n");
  ASSERT_TRUE(spinUntil([&] { return launches.count() == 1; }));

  // This probe gives up its user id but keeps the right to open any file, so the socket's file
  // mode does not stop it and the refusal has to come from a check of the peer's user.
  QProcess* other = probe({u"raw-as-other-user"_s, primary->socketPath(), u"--share"_s, u"/other"_s});
  ASSERT_TRUE(finished(other));
  const QByteArray output = other->readAllStandardOutput();
  // Even root may lack the rights to switch users, for example in a container, so that case skips
  // the test rather than failing it.
  if (output.startsWith("error: cannot switch user")) GTEST_SKIP() << output.constData();
  EXPECT_EQ(output, "refused\n");
  QCoreApplication::processEvents();
  EXPECT_EQ(launches.count(), 1);
}

// Takes the fallback directory, pellvane under XDG_STATE_HOME, through several states: created on
// demand, open to others, a symbolic link, and owned by another user. Each stage removes what the
// one before left, and the last needs root because it changes the owner.
TEST(SingleInstanceDirectory, UsesOnlyDirectoriesPrivateToTheUser) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString open = temp.path() + u"/open"_s;
  ASSERT_TRUE(QDir().mkpath(open));
  ::chmod(QFile::encodeName(open).constData(), 0755);
  const QString fallback = temp.path() + u"/state/pellvane"_s;

  ScopedEnv state("XDG_STATE_HOME", QFile::encodeName(temp.path() + u"/state"_s));
  {
    // A runtime directory others can enter is not used.
    ScopedEnv runtime("XDG_RUNTIME_DIR", QFile::encodeName(open));
    // The socket path can be read without calling listen, so this test only has to start the
    // instance.
    auto started = SingleInstance::start(kAppId, LaunchMessage{{"pellvane"}, "/"});
    ASSERT_TRUE(started.ok()) << started.error().message;
    ASSERT_FALSE(started->handedOver());
    EXPECT_TRUE(started->primary->socketPath().startsWith(fallback + u'/'));
    EXPECT_EQ(QFileInfo(fallback).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
  }
  ASSERT_TRUE(QDir(fallback).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(fallback));
  ::chmod(QFile::encodeName(fallback).constData(), 0755);
  {
    // A fallback directory others can enter is refused, not repaired.
    ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
    auto started = SingleInstance::start(kAppId, LaunchMessage{{"pellvane"}, "/"});
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find("not a private directory"), std::string::npos);
  }
  ASSERT_TRUE(QDir(fallback).removeRecursively());
  const QString hidden = temp.path() + u"/hidden"_s;
  ASSERT_TRUE(QDir().mkpath(hidden));
  ::chmod(QFile::encodeName(hidden).constData(), 0700);
  // The link's target is a directory of this user with mode 0700, so nothing but the link itself
  // can be the reason for the refusal.
  ASSERT_TRUE(QFile::link(hidden, fallback));
  {
    // Nor is a symbolic link, even to a private directory.
    ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
    auto started = SingleInstance::start(kAppId, LaunchMessage{{"pellvane"}, "/"});
    EXPECT_FALSE(started.ok());
  }
  // Removes the link and leaves the directory it points to.
  ASSERT_TRUE(QFile::remove(fallback));
  if (::geteuid() == 0) {
    // Nor a private directory of another user.
    ASSERT_TRUE(QDir().mkpath(fallback));
    ::chmod(QFile::encodeName(fallback).constData(), 0700);
    // Mode 0700 was set just before, so only the owner is wrong in this stage.
    ASSERT_EQ(::chown(QFile::encodeName(fallback).constData(), 65534, 65534), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
    auto started = SingleInstance::start(kAppId, LaunchMessage{{"pellvane"}, "/"});
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find("not a private directory"), std::string::npos);
  }
}

// Without XDG_RUNTIME_DIR the instance lives in the user's own home, so a name
// that another local user creates first in the shared temporary folder (here
// <TMPDIR>/pellvane-<uid>, owned by someone else) blocks nothing.
TEST(SingleInstanceDirectory, WithoutRuntimeDirectoryAFolderOthersCreatedFirstBlocksNothing) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString tmp = temp.path() + u"/tmp"_s;
  const QString home = temp.path() + u"/home"_s;
  const QString taken = tmp + u"/pellvane-"_s + QString::number(::geteuid());
  ASSERT_TRUE(QDir().mkpath(taken));
  ASSERT_TRUE(QDir().mkpath(home));
  ::chmod(QFile::encodeName(taken).constData(), 0755);
  // Without root the owner cannot be changed. The folder then belongs to this user but still has
  // mode 0755.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
  }

  ScopedEnv tmpdir("TMPDIR", QFile::encodeName(tmp));
  ScopedEnv homeEnv("HOME", QFile::encodeName(home));
  // With both XDG variables unset, the location has to be derived from HOME, as
  // .local/state/pellvane.
  ScopedEnv state("XDG_STATE_HOME", QByteArray());
  ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
  auto started = SingleInstance::start(kAppId, LaunchMessage{{"pellvane"}, "/"});
  ASSERT_TRUE(started.ok()) << started.error().message;
  ASSERT_FALSE(started->handedOver());
  ASSERT_TRUE(started->primary->listen().ok());
  const QString folder = home + u"/.local/state/pellvane"_s;
  EXPECT_EQ(started->primary->socketPath(), folder + u'/' + kAppId + u'-' + QString::number(::geteuid()) + u".sock"_s);
  // None of the three levels existed before, so each was made by the start and must have mode
  // 0700, whatever the umask is.
  for (const QString& made : QStringList{home + u"/.local"_s, home + u"/.local/state"_s, folder}) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link at this place would be seen as such and not
    // as its target.
    ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &info), 0) << made.toStdString();
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made.toStdString();
  }

  // A later launch in that set-up reaches this instance.
  QSignalSpy launches(started->primary.get(), &SingleInstance::secondLaunch);
  QProcess later;
  // The probe inherits the four variables set above and so works out the same socket path by
  // itself.
  later.start(kProbe, {kAppId, u"run"_s, u"--share"_s, u"x"_s});
  ASSERT_TRUE(spinUntil([&] { return later.state() == QProcess::NotRunning; }));
  EXPECT_EQ(later.readAllStandardOutput(), "handed-over\n");
  ASSERT_TRUE(spinUntil([&] { return launches.count() == 1; }));
  EXPECT_EQ(argumentsOf(launches, 0), (std::vector<std::string>{kProbe.toStdString(), "--share", "x"}));
}

}  // namespace
}  // namespace pellvane
