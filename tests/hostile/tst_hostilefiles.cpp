#include "core/App.h"
#include "support/TestSupport.h"
class TestHostileFiles : public QObject {
    Q_OBJECT
private slots:
    void none() {}
};
KOLVI_TEST_MAIN(TestHostileFiles)
#include "tst_hostilefiles.moc"
