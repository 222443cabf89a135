#pragma once
// Shared pieces of the GUI tests: a program folder with the shipped language files, and
// hooks that record what the windows ask of the world instead of doing it.
#include <QObject>
#include <QString>
#include <QStringList>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/TempHome.h"
#include "gui/RecordingEngineLink.h"

// Variable writers for a TempHome inside a running QtTest: they take Qt's environment lock,
// under which QtTest's watchdog thread reads its timeout while the test runs.
HomeVariables QtHomeVariables();

// A temporary program folder holding a copy of Language/ (current language: code).
class GuiTestHome : public TempHome {
public:
    explicit GuiTestHome(const std::string& code = "ENU");
    // Writes Language/<file> with a [Language] section of the given "key=value" lines.
    void WriteLanguageFile(const std::string& file, const std::vector<std::string>& lines) const;
    // Adds a language to Language.xml.
    void ListLanguage(const std::string& code, const std::string& name,
                      const std::string& file) const;
};

// Replaces every GUI hook while it lives; puts the real ones back at the end.
class RecordingHooks {
public:
    RecordingHooks();
    ~RecordingHooks();

    struct Box {
        QString Text;
        QString Caption;
        int Flags = 0;
    };
    std::vector<Box> Boxes;
    int BoxAnswer = 1; // BOX_ANSWER_OK
    QStringList Opened;
    bool TrayAvailable = false;
    // The engine's stand-in, the link in force while the hooks live.
    std::shared_ptr<RecordingEngineLink> Engine = std::make_shared<RecordingEngineLink>();
    struct UpdaterStart {
        int Mode = 0;
        QString ProductName;
        QString UpdateUrl;
    };
    std::vector<UpdaterStart> UpdaterStarts;
    // The folder a folder choice answers (empty: cancelled).
    QString ChosenFolder;

    // The save dialog's answer (empty: cancelled) and the names it proposed.
    QString SaveAnswer;
    QStringList SaveProposals;
    // The clock; 0 keeps the real one.
    std::time_t Now = 0;
    struct Popup {
        QString Receiver;
        QString Text;
    };
    std::vector<Popup> Popups;
    // The open dialog answers with these (empty: Cancel) and records the filters it was shown;
    // the save dialog records its filters there too and answers with ChosenFilter.
    QString ChosenFile;
    QString ChosenFilter;
    QStringList FileDialogFilters;
};

// A test class whose every test function runs in a fresh program folder (English).
class GuiHomeTest : public QObject {
    Q_OBJECT
protected:
    std::unique_ptr<GuiTestHome> m_home;

private slots:
    void init() { m_home = std::make_unique<GuiTestHome>(); }
    void cleanup() { m_home.reset(); }
};
