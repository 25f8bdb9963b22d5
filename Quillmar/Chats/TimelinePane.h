#pragma once

#include <QHash>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

class ConversationModel;
class ConversationPaneModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class Remote;

// Draws one timeline row: its role caption, photos, attached file names and text, on a rounded panel.
// A row's height is measured exactly once it is painted and kept per row and text length; rows not yet
// seen are estimated, so that a long chat costs only the rows on screen.
class TimelineRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int photoSide = 160;

    TimelineRowDelegate(Remote &remote, bool activity, QObject *parent = nullptr);
    // Keeps the rows' heights in step with the rows of the list it draws.
    void follow(QAbstractItemModel *rows);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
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
    struct Measured
    {
        int width = -1;
        qsizetype length = -1;
        int height = 0;
        // Measured on a drawn row; otherwise guessed from the text's length.
        bool exact = false;
    };
    QFont bodyFont() const;
    int rowWidth(const QStyleOptionViewItem &option) const;
    int fixedHeight(const QModelIndex &index) const;
    int exactHeight(const QModelIndex &index, int width) const;
    int estimatedHeight(const QModelIndex &index, int width) const;
    const QImage *photo(const QString &id, const QModelIndex &index) const;

    QPointer<Remote> m_remote;
    bool m_activity;
    QFont m_bodyFont;
    QFontMetrics m_bodyMetrics;
    int m_captionHeight;
    int m_calloutHeight;
    mutable QList<Measured> m_heights;
    mutable QHash<QString, QImage> m_photos;
    mutable QSet<QString> m_photosLoading;
};

// The list of one pane: only the rows in view are drawn; the end stays in view while the user is at
// the end; a selected row's text is copied with the copy key or the context menu.
class TimelineList : public QListView
{
    Q_OBJECT

public:
    explicit TimelineList(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    bool followsEnd() const { return m_followEnd; }
    // The text of the selected rows, one blank line apart.
    QString selectedText() const;
    void copySelection() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_followEnd = true;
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
