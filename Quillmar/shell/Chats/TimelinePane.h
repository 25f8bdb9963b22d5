#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

class ChatsState;
class ConversationModel;
class ConversationPaneModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// Draws one timeline row: its role caption, photos, attached file names and text, on a rounded panel.
class TimelineRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int photoSide = 160;

    TimelineRowDelegate(ChatsState &chats, bool activity, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The row's exact height at the option's width.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The height of a row of one line without photos or files: what a row not yet drawn is taken to be.
    int oneLineHeight() const;
    // A read-only field over the row, to select and copy any part of its text.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    // The text a row shows: its own, else what stands for it.
    static QString bodyText(const QModelIndex &index);

private:
    const QImage *photo(const QString &id, const QModelIndex &index) const;

    QPointer<ChatsState> m_chats;
    bool m_activity;
    QFont m_bodyFont;
    QFontMetrics m_bodyMetrics;
    QFont m_captionFont;
    int m_captionHeight;
    int m_calloutHeight;
    mutable QHash<QString, QImage> m_photos;
    mutable QSet<QString> m_photosLoading;
};

// The list of one pane, rows of differing heights one under the other. A row is measured when it is
// first drawn and again when it changes; rows never drawn count as one line. Heights and the rows'
// tops are kept per row, so that a changed row costs its own measuring and not the whole list. The end
// stays in view while the user is at the end; a selected row's text is copied with the copy key or the
// context menu.
class TimelineList : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit TimelineList(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    bool followsEnd() const { return m_followEnd; }
    // The text of the selected rows, one blank line apart.
    QString selectedText() const;
    void copySelection() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void reset() override;
    void doItemsLayout() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;

private:
    // Rebuilds the heights for every row, as guesses.
    void relayout();
    void rowsRemovedFromModel(int start, int end);
    int rowWidth() const;
    int contentHeight() const;
    // The row whose span holds the content position y, clamped to the rows.
    int rowAtY(int y) const;
    // Measures the given row exactly; true when its height changed.
    bool measure(int row);
    // Moves the tops of the rows from `row` on after a height changed.
    void shiftFrom(int row);
    // Measures the rows in view that were never measured, keeping the first row in view (or the end) where
    // it stands; true when a height changed.
    bool measureShown();
    void updateScrollRange();

    // Row heights, the content position of each row's top, and whether each height was measured.
    QList<int> m_heights;
    QList<int> m_tops;
    QList<bool> m_exact;
    int m_measuredWidth = -1;
    bool m_followEnd = true;
    bool m_painting = false;
};

// One pane of the conversation screen: its header, then its rows; the conversation pane also shows the
// client's error line, older messages, usage-limit cards and the cards of the chat's pending requests.
class TimelinePane : public QWidget
{
    Q_OBJECT

public:
    TimelinePane(ConversationModel &model, ConversationPaneModel &rows, QWidget *parent = nullptr);

    TimelineList *list() const { return m_list; }
    QLabel *errorLine() const { return m_error; }
    QPushButton *loadEarlierButton() const { return m_loadEarlier; }
    // The request cards' buttons, in card order.
    QList<QPushButton *> requestButtons() const;
    QList<QWidget *> cards() const;
    QLabel *emptyHint() const { return m_hint; }

private:
    void refresh();
    void rebuildCards();

    ConversationModel &m_model;
    ConversationPaneModel &m_rows;
    bool m_activity;
    QProgressBar *m_spinner;
    QLabel *m_error = nullptr;
    QPushButton *m_loadEarlier = nullptr;
    QLabel *m_loading = nullptr;
    TimelineList *m_list;
    QLabel *m_hint = nullptr;
    QWidget *m_cardArea = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    // What the cards show, to rebuild them only when it changed.
    QStringList m_cardKeys;
};
