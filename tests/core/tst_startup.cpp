#include "core/App.h"
#include "support/TestSupport.h"

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void centring_data();
    void centring();
};

void TestStartup::centring_data() {}
void TestStartup::centring() {}

KOLVI_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
