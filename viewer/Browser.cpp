#include "viewer/Browser.h"

#include "platform/BytesToText.h"
#include "viewer/WindowPlacement.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// A context that keeps nothing on disk and accepts no cookie, neither from a Set-Cookie header
// nor from a page's script: the viewer must leave no trace of the pages it shows.
WebKitWebContext* CreateCookielessContext()
{
    WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new_ephemeral();
    webkit_cookie_manager_set_accept_policy(
        webkit_website_data_manager_get_cookie_manager(dataManager),
        WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(dataManager);
    g_object_unref(dataManager);
    // The viewer opens whatever address it is given: the page's process runs confined.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return context;
}

// The monitor the window opens on: the primary one, else the first the display knows.
bool MonitorArea(GdkRectangle& area)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return false;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return false;
    gdk_monitor_get_geometry(monitor, &area);
    return true;
}

void PlaceCentred(GtkWindow* window)
{
    gtk_window_set_default_size(window, kViewerWindowWidth, kViewerWindowHeight);
    GdkRectangle area{};
    if (!MonitorArea(area))
        return;
    const WindowOrigin origin = CentredOrigin(area.width, area.height);
    gtk_window_move(window, area.x + origin.x, area.y + origin.y);
}

void SetProgramIcon(GtkWindow* window)
{
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource_at_scale("/org/tarvixo/web/icons/web.svg", 128,
                                                            128, TRUE, &error);
    if (!icon) {
        // Without the SVG loader of gdk-pixbuf the window keeps the desktop's default icon.
        g_clear_error(&error);
        return;
    }
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

void QuitOnDestroy(GtkWidget*, gpointer) { gtk_main_quit(); }

} // namespace

int RunBrowser(const std::string& url, const std::string& title)
{
    // Names the program to the window manager (WM_CLASS) and the desktop.
    g_set_prgname("Web");
    if (!gtk_init_check(nullptr, nullptr))
        return 0;
    WebKitWebContext* context = CreateCookielessContext();
    GtkWidget* view = webkit_web_view_new_with_context(context);
    if (!url.empty())
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK takes window titles as UTF-8 only; a title in another coding keeps its characters.
    gtk_window_set_title(GTK_WINDOW(window), BytesToText(title).c_str());
    SetProgramIcon(GTK_WINDOW(window));
    gtk_container_add(GTK_CONTAINER(window), view);
    PlaceCentred(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(QuitOnDestroy), nullptr);

    gtk_widget_show_all(window);
    // Keys go to the page from the start, as they would in a browser's content area.
    gtk_widget_grab_focus(view);

    // Drawing on damage only, skipping a minimised window, sizing the view with the window and
    // delivering keyboard, mouse, wheel and input-method events are the toolkit's own.
    gtk_main();

    // The window's destruction took the view with it; the engine's context goes last.
    g_object_unref(context);
    return 1;
}
