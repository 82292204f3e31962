/*
 * Holds the menu's labels in one fixed table and finds them by key. The menu tree uses most of
 * these keys as item ids too, so a key renamed here must be renamed there, or its item loses its
 * label.
 */
#include "menu/menu_text.hpp"

#include <array>

namespace tovane::menu {
namespace {

// The views point at string literals, which live as long as the program, so a label handed out by
// menu_text stays valid.
struct text_row {
  std::string_view key;
  std::string_view dutch;
  std::string_view english;
};

// The size is written out: a row beyond it does not compile, while too few rows would leave empty
// ones at the end. Keep it equal to the number of rows.
constexpr std::array<text_row, 36> texts = {{
    {"file", "Bestand", "File"},
    {"edit", "Bewerken", "Edit"},
    {"view", "Weergave", "View"},
    {"window", "Venster", "Window"},
    {"help", "Help", "Help"},
    {"new-chat", "Nieuwe chat", "New Chat"},
    {"search", "Zoeken", "Search"},
    {"settings", "Instellingen\u2026", "Settings\u2026"},
    {"close", "Venster sluiten", "Close Window"},
    {"exit", "Afsluiten", "Exit"},
    {"undo", "Ongedaan maken", "Undo"},
    {"redo", "Opnieuw", "Redo"},
    {"cut", "Knippen", "Cut"},
    {"copy", "Kopi\u00EBren", "Copy"},
    {"paste", "Plakken", "Paste"},
    {"select-all", "Alles selecteren", "Select All"},
    {"go-home", "Overzicht", "Overview"},
    {"go-chats", "Chats", "Chats"},
    {"go-projects", "Projecten", "Projects"},
    {"go-team", "Team", "Team"},
    {"go-conn", "Koppelingen", "Connections"},
    {"go-models", "Modellen", "Models"},
    {"go-board", "Netwerkbord", "Network Board"},
    {"go-server", "Tovane Server", "Tovane Server"},
    {"toggle-theme", "Licht of donker thema", "Light or Dark Theme"},
    {"toggle-nav", "Zijbalk in- of uitklappen", "Show or Hide Sidebar"},
    {"reconnect", "Opnieuw verbinden", "Reconnect"},
    {"minimize", "Minimaliseer", "Minimize"},
    {"maximize", "Maximaliseren", "Maximize"},
    {"help-open", "Vraag hulp", "Get Help"},
    {"docs", "Documentatie", "Documentation"},
    {"check-updates", "Controleren op updates\u2026", "Check for Updates\u2026"},
    {"about", "Over Tovane", "About Tovane"},
    {"update-failed", "Controleren op updates lukte niet", "Checking for updates failed"},
    {"up-to-date", "Je hebt de nieuwste versie", "You have the latest version"},
    {"updates-off", "Updates staan uit in de instellingen van de app", "Updates are turned off in the app settings"},
}};

}  // namespace

// A linear scan in which the first row with the key wins, so a second row with the same key would
// never be seen.
std::string_view menu_text(bool english, std::string_view key) {
  for (const auto& row : texts) {
    if (row.key == key) return english ? row.english : row.dutch;
  }
  return {};
}

}  // namespace tovane::menu
