#pragma once

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace qelo {

// A read-only view of a text that only grows, for the engineering log: megabytes of output stay
// cheap because nothing is laid out but the rows in sight. The font is monospaced, so a line
// wraps at a fixed number of columns and every row has the same height; a row's place follows
// from counting, with no text layout at all. Selection by mouse and keyboard, copying with
// Ctrl+C, scrolling with the wheel and the keys; the owner scrolls it through contentY.
class LogTextView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectionColor MEMBER m_selectionColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectedTextColor MEMBER m_selectedTextColor NOTIFY colorsChanged)
    Q_PROPERTY(qreal contentY READ contentY WRITE setContentY NOTIFY viewChanged)
    Q_PROPERTY(qreal contentHeight READ contentHeight NOTIFY viewChanged)
    Q_PROPERTY(qreal rowHeight READ rowHeight NOTIFY viewChanged)
    // True while the last row is in sight; new text then keeps it in sight.
    Q_PROPERTY(bool following READ following NOTIFY viewChanged)
    Q_PROPERTY(qsizetype length READ length NOTIFY textChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    // What a text control says of itself: this one is read-only and selectable with the mouse.
    Q_PROPERTY(bool readOnly READ readOnly CONSTANT)
    Q_PROPERTY(bool selectByMouse READ readOnly CONSTANT)

public:
    explicit LogTextView(QQuickItem *parent = nullptr);

    QFont font() const { return m_font; }
    void setFont(const QFont &font);
    qreal contentY() const { return m_contentY; }
    void setContentY(qreal y);
    qreal contentHeight() const { return qreal(totalRows()) * m_rowHeight; }
    qreal rowHeight() const { return m_rowHeight; }
    bool following() const { return m_following; }
    qsizetype length() const { return m_text.size(); }
    bool readOnly() const { return true; }

    // The whole text as shown (line ends as LF).
    const QString &text() const { return m_text; }
    // Adds to the end; CR LF and a lone CR become LF, also across two pieces.
    Q_INVOKABLE void append(const QString &piece);
    Q_INVOKABLE void clear();

    QString selectedText() const;
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void copy() const;
    Q_INVOKABLE void scrollToEnd();

    // Geometry, for tests: columns per row at the current width, and the rows of the text.
    int columns() const { return m_columns; }
    qint64 totalRows() const;
    // Where a point of the item falls in the text, as an offset.
    qsizetype offsetAt(QPointF point) const;

    void paint(QPainter *painter) override;

signals:
    void fontChanged();
    void colorsChanged();
    void viewChanged();
    void textChanged();
    void selectionChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _measure();
    void _rebuildRows();
    void _indexFrom(qsizetype from);
    qint64 _rowsOf(qsizetype line) const;
    qsizetype _lineEnd(qsizetype line) const;
    qreal _maxContentY() const;
    void _setSelection(qsizetype anchor, qsizetype cursor);

    QString m_text;
    // Offset of each line's first character; a line ends before the next one's LF.
    std::vector<qsizetype> m_lineStarts{0};
    // Rows before each line at the current column count (one more entry: the total).
    std::vector<qint64> m_rowsBefore{0, 1};
    bool m_pendingCR = false;

    QFont m_font;
    QColor m_color{Qt::white};
    QColor m_selectionColor{Qt::darkGreen};
    QColor m_selectedTextColor{Qt::black};
    qreal m_charWidth = 8;
    qreal m_rowHeight = 16;
    qreal m_ascent = 12;
    int m_columns = 80;
    qreal m_contentY = 0;
    bool m_following = true;
    qsizetype m_anchor = 0;
    qsizetype m_cursor = 0;
};

} // namespace qelo
