// A GTK module that the end-to-end tests load into the viewer through GTK_MODULES. The tests run
// without an accessibility bus (NO_AT_BRIDGE=1), so nothing outside the process can ask a message
// box what it says; instead every label, as it appears on screen, is appended to the file named by
// TARNEL_E2E_LABELS as "<title of its window>" 0x1F "<label text>" 0x1E. The viewer is unchanged:
// the module only reads what GTK is about to show.
//
// The file chooser's list is drawn from cells, not labels: whenever what it shows has changed,
// the file named by TARNEL_E2E_CHOOSER is replaced by three records, each a name and
// its fields separated by 0x1F and ended by 0x1E: "filters" with the filters' names in order,
// "current" with the name of the chosen one, and "files" with the names the list shows.
#include <cstdio>
#include <cstdlib>
#include <string>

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

const char *chooserPath;

// GTK's own layout of a tree iterator, which callers allocate.
struct TreeIter
{
    gint stamp;
    gpointer userData;
    gpointer userData2;
    gpointer userData3;
};

// The GTK functions that read the chooser, found in the process as gtk_label_get_text is.
struct ChooserFunctions
{
    GSList *(*listFilters)(gpointer chooser);
    gpointer (*getFilter)(gpointer chooser);
    const gchar *(*filterName)(gpointer filter);
    gpointer (*column)(gpointer view, gint index);
    GList *(*cells)(gpointer layout);
    void (*setCellData)(gpointer column, gpointer model, TreeIter *iter, gboolean expander,
                        gboolean expanded);
    gboolean (*firstRow)(gpointer model, TreeIter *iter);
    gboolean (*nextRow)(gpointer model, TreeIter *iter);
};
ChooserFunctions chooser;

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

// The nearest of the widget's ancestors that is a typeName, with a reference; null if none is.
gpointer Ancestor(gpointer widget, const char *typeName)
{
    gpointer node = g_object_ref(widget);
    while (node != nullptr && !IsA(node, typeName))
    {
        gpointer parent = nullptr;
        g_object_get(node, "parent", &parent, nullptr);
        g_object_unref(node);
        node = parent;
    }
    return node;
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

void AddField(std::string &record, const gchar *text)
{
    record += '\x1f';
    record += text ? text : "";
}

// What the list shows in its first column, the name, row by row: the column's cells are given
// each row's data as for drawing it, and their texts read back.
std::string ShownNames(gpointer view)
{
    std::string record = "files";
    gpointer model = nullptr;
    g_object_get(view, "model", &model, nullptr);
    gpointer column = chooser.column(view, 0);
    if (model == nullptr || column == nullptr)
    {
        if (model != nullptr)
            g_object_unref(model);
        return record + '\x1e';
    }
    GList *cells = chooser.cells(column);
    TreeIter iter{};
    for (gboolean more = chooser.firstRow(model, &iter); more; more = chooser.nextRow(model, &iter))
    {
        chooser.setCellData(column, model, &iter, FALSE, FALSE);
        for (GList *cell = cells; cell != nullptr; cell = cell->next)
        {
            if (!IsA(cell->data, "GtkCellRendererText"))
                continue;
            gchar *text = TextProperty(cell->data, "text");
            AddField(record, text);
            g_free(text);
        }
    }
    g_list_free(cells);
    g_object_unref(model);
    return record + '\x1e';
}

std::string ChooserState(gpointer widget, gpointer view)
{
    std::string filters = "filters";
    GSList *all = chooser.listFilters(widget);
    for (GSList *filter = all; filter != nullptr; filter = filter->next)
        AddField(filters, chooser.filterName(filter->data));
    g_slist_free(all);
    std::string current = "current";
    gpointer chosen = chooser.getFilter(widget);
    AddField(current, chosen ? chooser.filterName(chosen) : "");
    return filters + '\x1e' + current + '\x1e' + ShownNames(view);
}

// The file is replaced whole, so that a reader never sees half of it.
void WriteChooserState(const std::string &state)
{
    static std::string written;
    if (state == written)
        return;
    const std::string partial = std::string(chooserPath) + ".partial";
    FILE *out = std::fopen(partial.c_str(), "wb");
    if (out == nullptr)
        return;
    const bool complete = std::fwrite(state.data(), 1, state.size(), out) == state.size();
    if (std::fclose(out) == 0 && complete && std::rename(partial.c_str(), chooserPath) == 0)
        written = state;
}

// The chooser's list and the chooser itself while shown; cleared by GTK when they go.
gpointer shownList;
gpointer shownChooser;

void Watch(gpointer &slot, gpointer object)
{
    if (slot != nullptr)
        g_object_remove_weak_pointer(static_cast<GObject *>(slot), &slot);
    slot = object;
    g_object_add_weak_pointer(static_cast<GObject *>(slot), &slot);
}

// GTK draws the list without emitting a signal that a hook sees, so the list is read on a timer.
gboolean ReadChooser(gpointer)
{
    if (shownList != nullptr && shownChooser != nullptr)
        WriteChooserState(ChooserState(shownChooser, shownList));
    return G_SOURCE_CONTINUE;
}

void OnListMapped(gpointer widget)
{
    if (chooserPath == nullptr || !IsA(widget, "GtkTreeView"))
        return;
    if (gpointer owner = Ancestor(widget, "GtkFileChooserWidget"))
    {
        Watch(shownList, widget);
        Watch(shownChooser, owner);
        g_object_unref(owner);
    }
}

gboolean OnMap(GSignalInvocationHint *, guint, const GValue *params, gpointer)
{
    gpointer widget = g_value_get_object(&params[0]);
    OnListMapped(widget);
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

template <typename Function> bool Find(Function &function, const char *name)
{
    function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    return function != nullptr;
}

bool FindChooserFunctions()
{
    return Find(chooser.listFilters, "gtk_file_chooser_list_filters") &&
           Find(chooser.getFilter, "gtk_file_chooser_get_filter") &&
           Find(chooser.filterName, "gtk_file_filter_get_name") &&
           Find(chooser.column, "gtk_tree_view_get_column") &&
           Find(chooser.cells, "gtk_cell_layout_get_cells") &&
           Find(chooser.setCellData, "gtk_tree_view_column_cell_set_cell_data") &&
           Find(chooser.firstRow, "gtk_tree_model_get_iter_first") &&
           Find(chooser.nextRow, "gtk_tree_model_iter_next");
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

    chooserPath = std::getenv("TARNEL_E2E_CHOOSER");
    if (chooserPath == nullptr)
        return;
    if (!FindChooserFunctions())
    {
        std::fprintf(stderr, "label_probe: GTK's file chooser functions not found\n");
        chooserPath = nullptr;
        return;
    }
    g_timeout_add(100, ReadChooser, nullptr);
}
