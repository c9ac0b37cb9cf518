#include "chatclient.h"
#include "harroxprocess.h"

#include "pgconnection.h"
#include "serveroptions.h"
#include "sqliteconversationstore.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    void servesWithinTheOpenFileLimit();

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
    QProcess status;
    status.start(server.program, {QStringLiteral("--status"), QStringLiteral("--status-socket"), socket});
    QVERIFY(status.waitForFinished(WaitMs));
    QVERIFY(status.readAllStandardOutput().contains(": 1 members, 1 connections, 3 lines stored\n"));
    // The history and every sender's address are its user's alone.
    for (const QString &file : {database.last(), database.last() + QStringLiteral("-wal")})
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    ::kill(pid_t(server.process.processId()), signalNumber);
    QVERIFY(server.process.waitForFinished(WaitMs));
    const bool clean = server.process.exitStatus() == QProcess::NormalExit && server.process.exitCode() == 0;
    QCOMPARE(clean && server.log.endsWith(QStringLiteral("stopped\n")), signalNumber != SIGKILL);
    QCOMPARE(QFile::exists(server.portFile), signalNumber == SIGKILL); // a stale file only after a kill

    QVERIFY(server.start(database));
    QVERIFY(server.log.contains(QStringLiteral("(its last 3 lines loaded)")));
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
    QCOMPARE(fresh.parse({QStringLiteral("harrox"), QStringLiteral("--port=7"), QStringLiteral("--max-per-host=3")}), ServerOptions::Action::Run);
    QStringList restart{QStringLiteral("port")};
    if (file.contains(QLatin1String("listen")))
        restart.prepend(QStringLiteral("listen"));
    if (!options.postgres().isEmpty())
        restart.append(QStringLiteral("postgres"));
    if (!options.live())
        restart.append(QStringLiteral("no-live"));
    QCOMPARE(options.takeReloadable(fresh), restart);
    QCOMPARE(options.maxPerHost(), 3);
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

QTEST_GUILESS_MAIN(TestHarroxServer)
#include "tst_harroxserver.moc"
