#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

// Controls placed at fixed positions that keep their distance to the edges
// of the window they are anchored to when it is resized. A control anchored
// left and right stretches; one anchored right (or bottom) only moves.
class Anchors : public QObject {
    Q_OBJECT
public:
    enum Side { Left = 1, Top = 2, Right = 4, Bottom = 8 };

    // `window` is the widget whose size the controls follow; anchor controls
    // once they have their initial geometry and the window its initial size.
    explicit Anchors(QWidget *window);

    void anchor(QWidget *control, int sides);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Anchored {
        QWidget *control;
        int sides;
        QRect initial;
    };
    void apply();

    QWidget *m_window;
    QSize m_initialSize;
    QList<Anchored> m_controls;
};
