#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class BridgeFleet;
class BrowserLoginView;
class BrowserViewModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class BridgeClient;
class Toggle;

// The Browser tab: drives one project's ChatGPT browser on a paired computer and shows that computer's
// window. The rules are BrowserViewModel's; this only shows them.
class BrowserView : public QWidget
{
    Q_OBJECT

public:
    // "Enable desktop control" runs `requestPermission`.
    BrowserView(BridgeClient *remote, BridgeFleet *fleet, std::function<void()> requestPermission = {},
                QWidget *parent = nullptr);
    ~BrowserView() override;

    BrowserViewModel *model() const { return m_model; }
    BrowserLoginView *loginView() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateState();
    void updateScene();
    void showLogin();

    BrowserViewModel *m_model;
    QPointer<BridgeFleet> m_fleet;
    QScrollArea *m_controls;
    QComboBox *m_picker;
    QLabel *m_project;
    QLabel *m_machine;
    QLabel *m_notice;
    QLineEdit *m_address;
    QPushButton *m_go;
    QPushButton *m_newTab;
    QPushButton *m_webBrowser;
    QLabel *m_chooseCaption;
    Toggle *m_live;
    QProgressBar *m_progress;
    QPlainTextEdit *m_text;
    QPushButton *m_typeText;
    QPushButton *m_fillLogin;
    QWidget *m_keys;
    QWidget *m_scrollRow;
    QLabel *m_liveHeader;
    QWidget *m_image;
    QPointer<BrowserLoginView> m_loginView;
    QPointer<QWidget> m_window;
};
