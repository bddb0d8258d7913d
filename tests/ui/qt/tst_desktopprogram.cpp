// The real corvane in desktop mode (offscreen): SIGTERM ends it through the program end, which
// saves the root logger window's geometry.
#include <sched.h>

#include <QProcess>
#include <QTest>
#include <fstream>
#include <string>

#include "QtTestSupport.h"
#include "support/TestSupport.h"

#ifndef CORVANE_BINARY
#define CORVANE_BINARY "corvane"
#endif

using namespace corvane;

namespace {

// Whether the process blocks SIGINT and SIGTERM yet: then a SIGTERM waits for its main loop.
bool BlocksTermination(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask & 0x4002ULL) == 0x4002ULL;  // bits of signals 2 and 15
        }
    }
    return false;
}

}  // namespace

class DesktopProgramTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void SigtermEndsTheDesktopProgramInOrder() {
        test::TempDir dir;
        QProcess corvane;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        corvane.setProcessEnvironment(environment);
        // The instance lock and the ports belong to a network namespace: in one of its own the
        // program meets no other corvane running on the machine. Where none may be made, the
        // child stays in ours.
        corvane.setChildProcessModifier([] { ::unshare(CLONE_NEWNET); });
        corvane.start(QStringLiteral(CORVANE_BINARY),
                      {QStringLiteral("-port=0"), QString::fromStdString("-datadir=" + dir.Dir())});
        QVERIFY(corvane.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(BlocksTermination(corvane.processId()), 20000);
        corvane.terminate();
        QVERIFY(corvane.waitForFinished(30000));
        QCOMPARE(corvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(corvane.exitCode(), 0);
        const std::string ini = test::ReadFile(dir.File("CORVANE.INI"));
        QVERIFY2(ini.find("[Logger]") != std::string::npos, ini.c_str());
        QVERIFY(ini.find("COL_6=50") != std::string::npos);
    }
};

QTEST_MAIN(DesktopProgramTest)
#include "tst_desktopprogram.moc"
