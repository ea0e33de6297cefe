// A GTK module that the end-to-end tests load into the viewer through GTK_MODULES. The tests run
// without an accessibility bus (NO_AT_BRIDGE=1), so nothing outside the process can ask a message
// box what it says; instead every label, as it appears on screen, is appended to the file named by
// TARNEL_E2E_LABELS as "<title of its window>" 0x1F "<label text>" 0x1E. The viewer is unchanged:
// the module only reads what GTK is about to show.
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

#include <glib-object.h>

namespace
{
const char *labelsPath;

// The text a label shows, without mnemonic underscores or markup. Its "label" property holds
// what the program set instead, where a toolkit may have doubled underscores to keep them from
// being read as mnemonics.
using LabelTextFunction = const gchar *(*)(gpointer label);
LabelTextFunction labelText;

// Types register when first used, and a program may map its first window before it ever makes
// a label, so each is looked up when needed; 0 means no such widget exists yet.
bool IsA(gpointer object, const char *typeName)
{
    const GType type = g_type_from_name(typeName);
    return type != 0 && g_type_check_instance_is_a(static_cast<GTypeInstance *>(object), type) != FALSE;
}

// Property values come back as copies or new references, which the caller gives back.
gchar *TextProperty(gpointer object, const char *name)
{
    gchar *value = nullptr;
    g_object_get(object, name, &value, nullptr);
    return value;
}

gchar *WindowTitle(gpointer widget)
{
    gpointer node = g_object_ref(widget);
    for (;;)
    {
        gpointer parent = nullptr;
        g_object_get(node, "parent", &parent, nullptr);
        if (parent == nullptr)
            break;
        g_object_unref(node);
        node = parent;
    }
    gchar *title = IsA(node, "GtkWindow") ? TextProperty(node, "title") : nullptr;
    g_object_unref(node);
    return title;
}

gboolean OnMap(GSignalInvocationHint *, guint, const GValue *params, gpointer)
{
    gpointer widget = g_value_get_object(&params[0]);
    if (!IsA(widget, "GtkLabel"))
        return TRUE;
    gchar *title = WindowTitle(widget);
    const gchar *text = labelText(widget);
    if (FILE *out = std::fopen(labelsPath, "ab"))
    {
        std::fprintf(out, "%s\x1f%s\x1e", title ? title : "", text ? text : "");
        std::fclose(out);
    }
    g_free(title);
    return TRUE; // keep the hook for every later emission
}
} // namespace

extern "C" __attribute__((visibility("default"))) void gtk_module_init(gint *, gchar ***)
{
    labelsPath = std::getenv("TARNEL_E2E_LABELS");
    // GTK is already loaded into the process, so its functions are found there rather than
    // linked: its widget class is only registered when a program first asks for it, so ask now.
    using TypeFunction = GType (*)();
    void *widgetTypeFunction = dlsym(RTLD_DEFAULT, "gtk_widget_get_type");
    labelText = reinterpret_cast<LabelTextFunction>(dlsym(RTLD_DEFAULT, "gtk_label_get_text"));
    if (labelsPath == nullptr || widgetTypeFunction == nullptr || labelText == nullptr)
    {
        std::fprintf(stderr, "label_probe: TARNEL_E2E_LABELS unset or not loaded into GTK\n");
        return;
    }
    const GType widgetType = reinterpret_cast<TypeFunction>(widgetTypeFunction)();
    // A class registers its signals only when first used; the reference is kept for good.
    g_type_class_ref(widgetType);
    g_signal_add_emission_hook(g_signal_lookup("map", widgetType), 0, OnMap, nullptr, nullptr);
}
