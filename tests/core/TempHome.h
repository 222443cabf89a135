#pragma once
// A throw-away program folder for tests: TARVIXO_HOME and XDG_CONFIG_HOME point into a fresh
// temporary folder while the object lives. Create it before any thread starts, or pass
// variable writers that take the lock the other threads read the environment under.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// How the folder's variables are set and cleared; by default setenv and unsetenv.
struct HomeVariables {
    void (*Set)(const char* name, const char* value) = [](const char* name, const char* value) {
        setenv(name, value, 1);
    };
    void (*Clear)(const char* name) = [](const char* name) { unsetenv(name); };
};

class TempHome {
public:
    explicit TempHome(HomeVariables variables = {}) : m_variables(variables)
    {
        char pattern[] = "/tmp/tarvixo-home.XXXXXX";
        const char* made = mkdtemp(pattern);
        m_dir = made ? made : "/tmp";
        m_variables.Set("TARVIXO_HOME", m_dir.c_str());
        m_variables.Set("XDG_CONFIG_HOME", (m_dir + "/xdg").c_str());
    }
    ~TempHome()
    {
        m_variables.Clear("TARVIXO_HOME");
        m_variables.Clear("XDG_CONFIG_HOME");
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
    HomeVariables m_variables;
    std::string m_dir;
};
