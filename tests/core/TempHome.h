#pragma once
// A throw-away program folder for tests: TARVIXO_HOME and XDG_CONFIG_HOME point into a fresh
// temporary folder while the object lives. Create it before any thread starts.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempHome {
public:
    TempHome()
    {
        char pattern[] = "/tmp/tarvixo-home.XXXXXX";
        const char* made = mkdtemp(pattern);
        m_dir = made ? made : "/tmp";
        setenv("TARVIXO_HOME", m_dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir + "/xdg").c_str(), 1);
    }
    ~TempHome()
    {
        unsetenv("TARVIXO_HOME");
        unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Dir() const { return m_dir; }
    std::string Path(const std::string& relative) const { return m_dir + "/" + relative; }
    std::string IniPath() const { return Path("Tarvixo.ini"); }
    std::string AutostartPath() const { return Path("xdg/autostart/Tarvixo.desktop"); }

    void Write(const std::string& relative, const std::string& bytes) const
    {
        const std::filesystem::path path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Read(const std::string& relative) const
    {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& relative) const
    {
        return std::filesystem::exists(Path(relative));
    }

private:
    std::string m_dir;
};
