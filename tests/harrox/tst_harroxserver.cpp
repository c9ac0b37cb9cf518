#include "chatclient.h"
#include "harroxprocess.h"

#include "logformat.h"
#include "pgconnection.h"
#include "serveroptions.h"
#include "sqliteconversationstore.h"
#include "statussocket.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The real harrox binary, for what only a process shows: signals, the
// database on disk after a kill, refusing a database at start.
namespace {

constexpr int NobodyId = 65534;
constexpr int SqlitePage = 4096;

// As root, harrox runs as nobody, for whom root's files are read-only. A
// package build's tree is often in a folder only root can enter: nobody
// runs a copy in the test's own folder.
void runAsNobody(HarroxProcess &server, const QTemporaryDir &dir)
{
    if (::getuid() == 0) {
        server.program = dir.filePath(QStringLiteral("harrox"));
        QFile::copy(QStringLiteral(HARROX_PATH), server.program);
        server.portFile = dir.filePath(QStringLiteral("port"));
    }
    server.process.setChildProcessModifier([] {
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0))
            ::_exit(NobodyId);
    });
}

} // namespace

class TestHarroxServer : public QObject
{
    Q_OBJECT

private slots:
    void stopsAndKeepsEveryAnsweredMessage_data();
    void stopsAndKeepsEveryAnsweredMessage();
    void refusedAtStart_data();
    void refusedAtStart();
    void configurationFile_data();
    void configurationFile();
    void logLineIsOneLine_data();
    void logLineIsOneLine();
    void logLevel_data();
    void logLevel();
    void journalIsKnownByItsStream();
    void servesWithinTheOpenFileLimit();
    void statusAnswerIsBounded_data();
    void statusAnswerIsBounded();

private:
    QTemporaryDir m_dir;
};

void TestHarroxServer::stopsAndKeepsEveryAnsweredMessage_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestHarroxServer::stopsAndKeepsEveryAnsweredMessage()
{
    QFETCH(int, signalNumber);
    const QStringList database{QStringLiteral("--db"), m_dir.filePath(QString::number(signalNumber))};
    HarroxProcess server;
    ::umask(022); // as a login shell leaves it
    const QString socket = m_dir.filePath(QStringLiteral("status%1").arg(signalNumber));
    QVERIFY(server.start(database + QStringList{QStringLiteral("--status-socket"), socket}));
    ChatClient ann;
    QVERIFY(ann.connectTo(server.port));
    ann.exchange(join(QStringLiteral("ann")));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!ann.exchange(post(QStringLiteral("kept %1").arg(i))).isEmpty());
    const auto status = [&] {
        QProcess asked;
        asked.start(server.program, {QStringLiteral("--status"), QStringLiteral("--status-socket"), socket});
        return asked.waitForFinished(WaitMs) ? asked.readAllStandardOutput() : QByteArray();
    };
    QVERIFY(status().contains(": 1 members, 1 connections, 3 lines stored\n"));
    // The history and every sender's address are its user's alone.
    for (const QString &file : {database.last(), database.last() + QStringLiteral("-wal")})
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    ::kill(pid_t(server.process.processId()), signalNumber);
    QVERIFY(server.process.waitForFinished(WaitMs));
    const bool clean = server.process.exitStatus() == QProcess::NormalExit && server.process.exitCode() == 0;
    QCOMPARE(clean && server.log.endsWith(QStringLiteral("stopped\n")), signalNumber != SIGKILL);
    QCOMPARE(QFile::exists(server.portFile), signalNumber == SIGKILL); // a stale file only after a kill

    // The socket a killed server left is taken over.
    QVERIFY(server.start(database + QStringList{QStringLiteral("--status-socket"), socket}));
    QVERIFY(server.log.contains(QStringLiteral("(its last 3 lines loaded)")));
    QVERIFY(status().contains(": 0 members, 0 connections, 3 lines stored\n"));
    QVERIFY(linesOn(server.port).last().endsWith(QStringLiteral("ann> kept 2")));
}

void TestHarroxServer::refusedAtStart_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("damaged middle page") << QStringLiteral("page") << QStringLiteral("is damaged");
    QTest::newRow("not a database") << QStringLiteral("header") << QStringLiteral("is damaged");
    QTest::newRow("read-only file") << QStringLiteral("file") << QStringLiteral("cannot be written");
    QTest::newRow("read-only folder") << QStringLiteral("folder") << QStringLiteral("cannot be written");
}

void TestHarroxServer::refusedAtStart()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("harrox.db"));
    QList<StoredMessage> rows(300, {QDateTime::currentDateTimeUtc(), QStringLiteral("a"), QString(200, u'x'), {}});
    QVERIFY(SqliteConversationStore(path).append(rows));
    QFile file(path);
    const bool root = ::getuid() == 0;
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions enter = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    // A damaged file in a folder its user may write; the others read-only,
    // and writable again afterwards so that the folder can go.
    const bool damaged = fault == QStringLiteral("page") || fault == QStringLiteral("header");
    const bool writable = root || damaged;
    QVERIFY(QFile::setPermissions(dir.path(), readable | enter | (writable ? QFile::WriteOwner : QFile::Permissions())));
    const auto restore = qScopeGuard([&] { QFile::setPermissions(dir.path(), readable | enter | QFile::WriteOwner); });
    HarroxProcess server;
    if (damaged) {
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(fault == QStringLiteral("page") ? file.size() / 2 / SqlitePage * SqlitePage : 0));
        file.write(QByteArray(SqlitePage, '\xAB'));
        file.close();
    } else {
        runAsNobody(server, dir);
        if (fault == QStringLiteral("file"))
            QVERIFY(file.setPermissions(readable));
        else if (root)
            QCOMPARE(::chown(qPrintable(path), NobodyId, NobodyId), 0);
    }
    QVERIFY(!server.start({QStringLiteral("--db"), path}));
    if (server.process.error() == QProcess::FailedToStart)
        QSKIP("nobody cannot enter the temporary folder (TMPDIR) to run harrox");
    QCOMPARE(server.process.exitCode(), 1);
    QVERIFY2(server.log.contains(message), qPrintable(server.log));
    QCOMPARE(server.log.count(u'\n'), 1);
}

// The file under the command line; a reload takes what may change live.
void TestHarroxServer::configurationFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("commandLine");
    QTest::addColumn<QString>("outcome"); // the settings, or the refusal
    const QString text = QStringLiteral("# office\nlisten = 127.0.0.9\n  max-per-host=7\nallow = 10.0.0.0/8\nallow = 127.0.0.0/8\nno-live = yes\n");
    QTest::newRow("file") << text << QStringList() << QStringLiteral("127.0.0.9 7 10.0.0.0/8,127.0.0.0/8 dead");
    QTest::newRow("command line wins") << text << QStringList{QStringLiteral("--listen=127.0.0.2"), QStringLiteral("--allow=127.0.0.1/32")}
                                       << QStringLiteral("127.0.0.2 7 127.0.0.1/32 dead");
    // What --allow was understood as, or why it was refused.
    QTest::newRow("IPv6 range") << QStringLiteral("allow = ::/96\n") << QStringList() << QStringLiteral(" 256 ::/96 live");
    QTest::newRow("IPv4-mapped range") << QStringLiteral("allow = ::ffff:10.0.0.0/104\n") << QStringList() << QStringLiteral(" 256 10.0.0.0/8 live");
    QTest::newRow("everyone") << QStringLiteral("allow = 0.0.0.0/0\n") << QStringList() << QStringLiteral("live --allow 0.0.0.0/0 lets every IPv4 address connect");
    QTest::newRow("host bits") << QStringLiteral("allow = 10.1.2.3/16\n") << QStringList() << QStringLiteral("the network of that length is 10.1.0.0/16");
    QTest::newRow("short form") << QStringLiteral("allow = 10.1\n") << QStringList() << QStringLiteral("not a network: 10.1 (");
    QTest::newRow("octal") << QStringLiteral("allow = 010.0.0.1\n") << QStringList() << QStringLiteral("not a network: 010.0.0.1 (");
    QTest::newRow("length") << QStringLiteral("allow = 10.0.0.0/33\n") << QStringList() << QStringLiteral("the length after \"/\" is 0 to 32");
    // A connection string shows its host, database and user alone.
    const auto postgres = [](const char *conninfo) { return QStringLiteral("postgres = %1\n").arg(QLatin1String(conninfo)); };
    QTest::newRow("keywords") << postgres("host=db1 port=5433 password=secret dbname=harrox user=hx sslmode=verify-full") << QStringList() << QStringLiteral(" host=db1 dbname=harrox user=hx");
    QTest::newRow("quoted") << postgres("password='se cret' host='db 1' user=hx") << QStringList() << QStringLiteral(" host=db 1 user=hx");
    QTest::newRow("URI") << postgres("postgresql://hx:secret@db1/harrox?sslmode=verify-full") << QStringList() << QStringLiteral(" host=db1 dbname=harrox user=hx");
    QTest::newRow("unreadable") << postgres("host=db1 password secret") << QStringList() << QStringLiteral(" a connection string libpq cannot read");
    QTest::newRow("IPv6 listen") << QStringLiteral("listen = ::1\n") << QStringList() << QStringLiteral("--listen ::1 is IPv6 alone");
    QTest::newRow("unknown") << QStringLiteral("\nlisen = 127.0.0.1\n") << QStringList() << QStringLiteral(":2: unknown setting \"lisen\"");
    QTest::newRow("no value") << QStringLiteral("port =\n") << QStringList() << QStringLiteral(":1: port needs a value");
    QTest::newRow("flag off") << QStringLiteral("no-live = Off\n") << QStringList() << QStringLiteral(" 256 - live");
    QTest::newRow("one-off command") << QStringLiteral("backup = x\n") << QStringList() << QStringLiteral(":1: unknown setting");
    QTest::newRow("twice") << QStringLiteral("port = 1\nport = 2\n") << QStringList() << QStringLiteral("--port given more than once");
    // Each number within its range; the refusal names the value.
    QTest::newRow("port past the range") << QStringLiteral("port = 65536\n") << QStringList() << QStringLiteral("not a port: 65536");
    QTest::newRow("database timeout too short") << QStringLiteral("db-timeout = 399\n") << QStringList() << QStringLiteral("not a database timeout: 399");
    QTest::newRow("expiry at the heartbeat") << QStringLiteral("beat = 900\nexpiry = 900\n") << QStringList() << QStringLiteral("the expiry (900 ms) must be longer than the heartbeat (900 ms)");
    QTest::newRow("empty connection string") << QString() << QStringList{QStringLiteral("--postgres=")} << QStringLiteral("no PostgreSQL connection string");
}

void TestHarroxServer::configurationFile()
{
    QFETCH(QString, file);
    QFETCH(QStringList, commandLine);
    QFETCH(QString, outcome);
    const QString path = m_dir.filePath(QStringLiteral("harrox.conf"));
    QFile conf(path);
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate) && conf.write(file.toUtf8()) >= 0 && conf.flush());
    ServerOptions options;
    const auto action = options.parse(QStringList{QStringLiteral("harrox"), QStringLiteral("--config"), path} + commandLine);
    const QString allowed = file.contains(QLatin1String("allow")) ? options.allowList().ranges().join(u',') : QStringLiteral("-");
    const QString got = action == ServerOptions::Action::Fail
            ? options.message()
            : QStringLiteral("%1 %2 %3 %4").arg(options.listenAddress().toString()).arg(options.maxPerHost()).arg(allowed, options.live() ? QStringLiteral("live") : QStringLiteral("dead"))
                    + QLatin1Char(' ') + options.warnings().join(u' ') + QLatin1Char(' ') + PgConnection::shown(options.postgres());
    QVERIFY2(got.contains(outcome) && !got.contains(QLatin1String("secret")), qPrintable(got));
    if (action == ServerOptions::Action::Fail)
        return;
    ServerOptions fresh;
    QCOMPARE(fresh.parse({QStringLiteral("harrox"), QStringLiteral("--port=7"), QStringLiteral("--max-per-host=3"), QStringLiteral("--posts-per-minute=5")}), ServerOptions::Action::Run);
    QStringList restart{QStringLiteral("port")};
    if (file.contains(QLatin1String("listen")))
        restart.prepend(QStringLiteral("listen"));
    if (!options.postgres().isEmpty())
        restart.append(QStringLiteral("postgres"));
    if (!options.live())
        restart.append(QStringLiteral("no-live"));
    QCOMPARE(options.takeReloadable(fresh), restart);
    QCOMPARE(options.maxPerHost(), 3);
    QCOMPARE(options.postBudget().postsPerMinute, 5);
}

// A log line no message can split or colour.
void TestHarroxServer::logLineIsOneLine_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line");
    QTest::newRow("libpq's two lines") << QStringLiteral("could not connect\n\tIs the server running?\n") << QStringLiteral("could not connect\\n\\x09Is the server running?");
    QTest::newRow("forged entry") << QStringLiteral("a\r\n2026-12-07 harrox: b\rc") << QStringLiteral("a\\n2026-12-07 harrox: b\\nc");
    QTest::newRow("escape sequences") << QStringLiteral("\x1b[31mred\u009b\u009f\u00a0x") << QStringLiteral("\\x1b[31mred\\x9b\\x9f\u00a0x");
    QTest::newRow("Japanese") << QStringLiteral("山田: 参加") << QStringLiteral("山田: 参加");
}

void TestHarroxServer::logLineIsOneLine()
{
    QFETCH(QString, message);
    QFETCH(QString, line);
    QCOMPARE(LogFormat::oneLine(message), line);
}

// More clients asked for than descriptors: served up to what the limit
// allows, and every connection beyond is refused, none left waiting.
void TestHarroxServer::servesWithinTheOpenFileLimit()
{
    constexpr int Files = 96;
    HarroxProcess server;
    server.process.setChildProcessModifier([] { const rlimit few{Files, Files}; ::setrlimit(RLIMIT_NOFILE, &few); });
    QVERIFY(server.start({QStringLiteral("--db"), m_dir.filePath(QStringLiteral("files")), QStringLiteral("--max-clients=1000")}));
    QVERIFY2(server.log.contains(QStringLiteral("--max-clients 1000 is more than the open-file limit of %1 allows: up to %2 clients").arg(Files).arg(Files - ServerOptions::ReservedFiles)), qPrintable(server.log));
    ChatClient clients[Files];
    int served = 0;
    for (ChatClient &client : clients) {
        QVERIFY(client.connectTo(server.port));
        client.send(join(QStringLiteral("c")));
        QTRY_VERIFY_WITH_TIMEOUT(client.received().contains("/*/") || client.socket.state() == QAbstractSocket::UnconnectedState, WaitMs);
        served += client.received().contains("/*/");
    }
    QCOMPARE(served, Files - ServerOptions::ReservedFiles);
}

void TestHarroxServer::logLevel_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("info");
    QTest::addColumn<bool>("warning");
    QTest::newRow("info") << QStringLiteral("info") << true << true;
    QTest::newRow("warning") << QStringLiteral("warning") << false << true;
    QTest::newRow("error") << QStringLiteral("error") << false << false;
}

void TestHarroxServer::logLevel()
{
    QFETCH(QString, level);
    QFETCH(bool, info);
    QFETCH(bool, warning);
    const QLoggingCategory category("harrox.test");
    LogFormat::setLevel(level);
    const bool infoEnabled = category.isInfoEnabled(), warningEnabled = category.isWarningEnabled();
    const bool errorEnabled = category.isCriticalEnabled();
    LogFormat::setLevel(QStringLiteral("info"));
    QCOMPARE(infoEnabled, info);
    QCOMPARE(warningEnabled, warning);
    QVERIFY(errorEnabled);
}

// Under systemd standard error is the journal's stream only when its device
// and inode are the ones JOURNAL_STREAM names.
void TestHarroxServer::journalIsKnownByItsStream()
{
    struct stat error
    { };
    QVERIFY(::fstat(2, &error) == 0);
    const auto stream = [&](quint64 inode) { return QByteArray::number(quint64(error.st_dev)) + ':' + QByteArray::number(inode); };
    const auto restore = qScopeGuard([] { qunsetenv("JOURNAL_STREAM"); });
    qputenv("JOURNAL_STREAM", stream(error.st_ino));
    QVERIFY(LogFormat::toJournal());
    qputenv("JOURNAL_STREAM", stream(error.st_ino + 1));
    QVERIFY(!LogFormat::toJournal());
    qunsetenv("JOURNAL_STREAM");
    QVERIFY(!LogFormat::toJournal());
}

void TestHarroxServer::statusAnswerIsBounded_data()
{
    QTest::addColumn<int>("everyMs"); // a byte that often; 0: nothing at all
    QTest::newRow("accepts, then silent") << 0;
    QTest::newRow("a byte now and then") << 20;
}

// A status socket that never ends its answer: --status gives up at its bound
// with what came, however the peer trickles.
void TestHarroxServer::statusAnswerIsBounded()
{
    QFETCH(int, everyMs);
    constexpr int Bytes = 500; // 10 s of trickle, far past the bound
    const QByteArray path = QFile::encodeName(m_dir.filePath(QStringLiteral("stuck%1.sock").arg(everyMs)));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(listener, 1) == 0);
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        for (int k = 0; k < Bytes && everyMs > 0 && !done; ++k) {
            ::send(client, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
        }
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(client);
    });
    QString answer;
    const bool ok = StatusSocket::ask(QFile::decodeName(path), &answer, 300);
    done = true;
    ::shutdown(listener, SHUT_RDWR); // wakes an accept that never came
    peer.join();
    ::close(listener);
    QCOMPARE(ok, everyMs > 0);
    QVERIFY2(answer.endsWith(QLatin1String("\n(no end of the answer within 0.3 s)")), qPrintable(answer));
    QVERIFY(answer.count(u'x') < Bytes);
}

QTEST_GUILESS_MAIN(TestHarroxServer)
#include "tst_harroxserver.moc"
