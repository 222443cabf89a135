#include "gui/GuiFixture.h"

#include <QByteArray>

#include <filesystem>
#include <fstream>

#include "gui/base/GuiHooks.h"

HomeVariables QtHomeVariables()
{
    HomeVariables variables;
    variables.Set = [](const char* name, const char* value) { qputenv(name, QByteArray(value)); };
    variables.Clear = [](const char* name) { qunsetenv(name); };
    return variables;
}

GuiTestHome::GuiTestHome(const std::string& code) : TempHome(QtHomeVariables())
{
    std::filesystem::copy(std::string(TARVIXO_SOURCE_DIR) + "/Language", Path("Language"),
                          std::filesystem::copy_options::recursive);
    Write("Language/Language.ini", "[Settings]\nLanguage=" + code + "\n");
    Write("Tarvixo.ini", "[System]\nAutoDetect=0\nVer=8.0\n");
}

void GuiTestHome::WriteLanguageFile(const std::string& file,
                                    const std::vector<std::string>& lines) const
{
    std::string text = "[Language]\n";
    for (const std::string& line : lines)
        text += line + "\n";
    Write("Language/" + file, text);
}

void GuiTestHome::ListLanguage(const std::string& code, const std::string& name,
                               const std::string& file) const
{
    std::string xml = Read("Language/Language.xml");
    const std::string entry = "  <LANG ITEM=\"" + code + "\" VALUE=\"" + name +
                              "\" URL=\"https://tarvixo.example/Language/" + file + "\"/>\n";
    xml.insert(xml.find("</root>"), entry);
    Write("Language/Language.xml", xml);
}

RecordingHooks::RecordingHooks()
{
    GuiHooks& hooks = Hooks();
    hooks.MessageBox = [this](QWidget*, const QString& text, const QString& caption, int flags) {
        Boxes.push_back({text, caption, flags});
        return BoxAnswer;
    };
    hooks.ShellOpen = [this](const QString& target) {
        Opened.append(target);
        return true;
    };
    hooks.IsSystemTrayAvailable = [this] { return TrayAvailable; };
    hooks.Engine = Engine;
    hooks.StartUpdater = [this](int mode, const QString& productName, const QString& url) {
        UpdaterStarts.push_back({mode, productName, url});
        return true;
    };
    hooks.ChooseFolder = [this](QWidget*, const QString&, const QString&) { return ChosenFolder; };
    hooks.SaveFileName = [this](QWidget*, const QString& proposed, const QString& filter,
                                const QString&, QString* selectedFilter) {
        SaveProposals.append(proposed);
        FileDialogFilters.append(filter);
        if (selectedFilter)
            *selectedFilter = ChosenFilter;
        return SaveAnswer;
    };
    hooks.Now = [this] { return Now != 0 ? Now : std::time(nullptr); };
    hooks.OpenFileName = [this](QWidget*, const QString&, const QString& filter,
                                QString* selectedFilter) {
        FileDialogFilters.append(filter);
        if (selectedFilter)
            *selectedFilter = ChosenFilter;
        return ChosenFile;
    };
    hooks.SendPopup = [this](const QString& receiver, const QString& text) {
        Popups.push_back({receiver, text});
        return true;
    };
}

RecordingHooks::~RecordingHooks() { ResetGuiHooks(); }
