#pragma once

#include <QMenuBar>

class QAction;
class QMenu;

// The launcher's default menu bar: File with Quit, Edit with the standard
// editing commands. One shared instance, built on first use.
class MainMenuBar : public QMenuBar {
    Q_OBJECT
public:
    static MainMenuBar *instance();

    QMenu *FileMenu() const;
    QAction *FileQuit() const;
    QMenu *EditMenu() const;
    QAction *item(const QString &name) const;

private:
    MainMenuBar();
    void Untitled0();
    void Untitled1();
    QAction *addItem(QMenu *menu, const QString &name, const QString &caption, const QKeySequence &shortcut);
};
