// The window's native pickers: GTK's native file chooser (the desktop
// portal's where there is one), shown on the main thread above the window
// while the asking worker waits for the answer. Once the window closes,
// every picker still open answers as cancelled and later ones at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "shell/dialogs.hpp"

typedef struct _GtkWindow GtkWindow;

namespace kovra_ridez::main {

class GtkDialogs final : public shell::Dialogs, public std::enable_shared_from_this<GtkDialogs> {
  public:
    // Main thread; `parent` must outlive the pickers until `close`.
    explicit GtkDialogs(GtkWindow* parent);

    std::optional<std::filesystem::path> pick_folder(
        std::string_view title, const std::optional<std::filesystem::path>& start) override;
    std::optional<std::vector<shell::Picked>> pick_files(std::string_view title) override;

    // Main thread, when the window goes.
    void close();

    struct Ask;

  private:
    std::optional<std::vector<shell::Picked>> ask(std::shared_ptr<Ask> ask);
    void show(const std::shared_ptr<Ask>& ask);
    void answer(Ask& ask, std::optional<std::vector<shell::Picked>> picked);

    GtkWindow* parent_;
    std::mutex m_;
    bool closed_ = false;
    std::map<Ask*, std::shared_ptr<Ask>> open_;
};

}  // namespace kovra_ridez::main
