/* A GTK+ 2 module for the end-to-end tests: loaded into the wizard through
 * GTK_MODULES, it writes a description of every shown window (title, X
 * window id, geometry, and each visible widget with its text, state and
 * place) as JSON to the file named by TOLM8_PROBE_FILE whenever that
 * description changes and every shown widget has its place, once what it
 * describes is on the screen: the windows' pending redraws are done and the
 * X server has taken them before each look. It only looks; it never changes
 * a widget. Labels whose text needs more room than they were
 * given are marked "clipped"; labels and buttons that reach past an edge of
 * their window, so that their end does not show, are marked "outside".
 * Each widget names its parent (the index of the parent's description, -1
 * for the window) so that siblings can be compared; a label gives the
 * rectangle its laid-out text takes ("text_rect"); the widget that has the
 * window's focus is marked "focus"; a folder chooser gives its current
 * folder. With TOLM8_PROBE_ATK set, each window also lists its accessible
 * objects as a screen reader reads them (role, name, the names it is
 * labelled by), which needs an accessibility module such as gail. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static const char* s_target = NULL;
static GString* s_last = NULL;

static void append_json_string(GString* out, const char* text) {
  g_string_append_c(out, '"');
  for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      g_string_append_c(out, '\\');
      g_string_append_c(out, (char)*p);
    } else if (*p < 0x20) {
      g_string_append_printf(out, "\\u%04x", *p);
    } else {
      g_string_append_c(out, (char)*p);
    }
  }
  g_string_append_c(out, '"');
}

/* |key| and |value| in |format|, with a decimal point whatever the
 * program's locale (a German one would write a comma). */
static void append_number(GString* out, const char* key, const char* format, double value) {
  char number[G_ASCII_DTOSTR_BUF_SIZE];
  g_string_append(out, key);
  g_string_append(out, g_ascii_formatd(number, sizeof number, format, value));
}

/* True when the label's laid-out text is larger than its allocation. */
static gboolean label_clipped(GtkWidget* label) {
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  GtkMisc* misc = GTK_MISC(label);
  return w + 2 * misc->xpad > label->allocation.width ||
         h + 2 * misc->ypad > label->allocation.height;
}

typedef struct {
  GString* out;
  GtkWidget* toplevel;
  gboolean first;
  gboolean unplaced; /* a shown widget has not been given its place yet */
  int count;         /* widgets described so far */
  GHashTable* index; /* widget -> its index + 1 */
} WalkState;

/* A widget shown in a shown window is mapped at once, but gets its place and
 * size only when the window next lays out its children; until then it has
 * GTK's initial allocation. */
static gboolean never_allocated(GtkWidget* widget) {
  const GtkAllocation* a = &widget->allocation;
  return a->x == -1 && a->y == -1 && a->width == 1 && a->height == 1;
}

/* True when the widget's allocation, at |x|, |y| in its toplevel, is not
 * wholly inside the toplevel's. A fixed-position container gives a child all
 * it asks for, so a label too long for the page runs past the window's edge
 * without being clipped by its own allocation. */
static gboolean outside_window(GtkWidget* widget, GtkWidget* toplevel, int x, int y) {
  return x < 0 || y < 0 || x + widget->allocation.width > toplevel->allocation.width ||
         y + widget->allocation.height > toplevel->allocation.height;
}

static void describe(GtkWidget* widget, gpointer data);

static void describe_children(GtkWidget* widget, WalkState* state) {
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), describe, state);
}

static void describe(GtkWidget* widget, gpointer data) {
  WalkState* state = (WalkState*)data;
  if (!GTK_WIDGET_MAPPED(widget)) return;
  if (never_allocated(widget)) state->unplaced = TRUE;
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, state->toplevel, 0, 0, &x, &y);
  if (!state->first) g_string_append_c(state->out, ',');
  state->first = FALSE;
  const int parent =
      GPOINTER_TO_INT(g_hash_table_lookup(state->index, gtk_widget_get_parent(widget))) - 1;
  g_hash_table_insert(state->index, widget, GINT_TO_POINTER(++state->count));
  g_string_append(state->out, "{\"class\":");
  append_json_string(state->out, G_OBJECT_TYPE_NAME(widget));
  g_string_append_printf(state->out,
                         ",\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"sensitive\":%s,\"parent\":%d", x,
                         y, widget->allocation.width, widget->allocation.height,
                         GTK_WIDGET_IS_SENSITIVE(widget) ? "true" : "false", parent);
  if (GTK_IS_WINDOW(state->toplevel) &&
      gtk_window_get_focus(GTK_WINDOW(state->toplevel)) == widget) {
    g_string_append(state->out, ",\"focus\":true");
  }
  if (GTK_IS_LABEL(widget) || GTK_IS_BUTTON(widget)) {
    g_string_append_printf(state->out, ",\"outside\":%s",
                           outside_window(widget, state->toplevel, x, y) ? "true" : "false");
  }
  if (GTK_IS_LABEL(widget)) {
    g_string_append(state->out, ",\"text\":");
    append_json_string(state->out, gtk_label_get_text(GTK_LABEL(widget)));
    g_string_append_printf(state->out, ",\"clipped\":%s", label_clipped(widget) ? "true" : "false");
    /* Where the text itself stands: the label's allocation may be larger. */
    int lx = 0, ly = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(widget), &lx, &ly);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(widget)), &ink, &logical);
    int tx = 0, ty = 0;
    if (widget->parent) {
      /* The offsets are in the coordinates of the label's GdkWindow, that is
       * of its nearest parent with a window. */
      GtkWidget* owner = widget;
      while (owner && !gtk_widget_get_has_window(owner)) owner = owner->parent;
      /* A widget with a window has that window where its allocation starts. */
      if (owner) gtk_widget_translate_coordinates(owner, state->toplevel, 0, 0, &tx, &ty);
    }
    g_string_append_printf(state->out, ",\"text_rect\":[%d,%d,%d,%d]", tx + lx + logical.x,
                           ty + ly + logical.y, logical.width, logical.height);
    /* The size the text is drawn at, in pixels (a font shrunk to fit shows
     * here). */
    PangoContext* context = pango_layout_get_context(gtk_label_get_layout(GTK_LABEL(widget)));
    const PangoFontDescription* font = pango_context_get_font_description(context);
    double px = 0;
    if (font) {
      px = (double)pango_font_description_get_size(font) / PANGO_SCALE;
      if (!pango_font_description_get_size_is_absolute(font))
        px = px * pango_cairo_context_get_resolution(context) / 72.0;
    }
    append_number(state->out, ",\"font_px\":", "%.2f", px);
  } else if (GTK_IS_BUTTON(widget)) {
    g_string_append(state->out, ",\"label\":");
    append_json_string(state->out, gtk_button_get_label(GTK_BUTTON(widget)));
    g_string_append_printf(state->out, ",\"default\":%s",
                           GTK_WIDGET_HAS_DEFAULT(widget) ? "true" : "false");
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
      g_string_append_printf(
          state->out, ",\"active\":%s",
          gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? "true" : "false");
    }
  } else if (GTK_IS_ENTRY(widget)) {
    g_string_append(state->out, ",\"text\":");
    append_json_string(state->out, gtk_entry_get_text(GTK_ENTRY(widget)));
    g_string_append_printf(state->out, ",\"focus\":%s",
                           gtk_widget_is_focus(widget) ? "true" : "false");
  } else if (GTK_IS_PROGRESS_BAR(widget)) {
    append_number(state->out, ",\"fraction\":", "%.4f",
                  gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widget)));
  } else if (GTK_IS_IMAGE(widget)) {
    GdkPixbuf* pixbuf = gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_PIXBUF
                            ? gtk_image_get_pixbuf(GTK_IMAGE(widget))
                            : NULL;
    if (pixbuf) {
      g_string_append_printf(state->out, ",\"pixbuf\":[%d,%d]", gdk_pixbuf_get_width(pixbuf),
                             gdk_pixbuf_get_height(pixbuf));
    }
  }
  g_string_append(state->out, "}");
  describe_children(widget, state);
}

/* The accessible objects below |object|, depth first, as a screen reader
 * walks them. */
static void describe_accessible(AtkObject* object, GString* out, gboolean* first, int depth) {
  if (!object || depth > 64) return;
  if (!*first) g_string_append_c(out, ',');
  *first = FALSE;
  g_string_append(out, "{\"role\":");
  append_json_string(out, atk_role_get_name(atk_object_get_role(object)));
  g_string_append(out, ",\"name\":");
  append_json_string(out, atk_object_get_name(object));
  g_string_append(out, ",\"labelled_by\":[");
  AtkRelationSet* relations = atk_object_ref_relation_set(object);
  AtkRelation* by =
      relations ? atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY) : NULL;
  GPtrArray* targets = by ? atk_relation_get_target(by) : NULL;
  for (guint i = 0; targets && i < targets->len; ++i) {
    if (i) g_string_append_c(out, ',');
    append_json_string(out, atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, i))));
  }
  if (relations) g_object_unref(relations);
  g_string_append(out, "]}");
  const gint n = atk_object_get_n_accessible_children(object);
  for (gint i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    describe_accessible(child, out, first, depth + 1);
    if (child) g_object_unref(child);
  }
}

static gboolean snapshot(gpointer unused) {
  (void)unused;
  gdk_window_process_all_updates();
  gdk_flush();
  GString* out = g_string_new("{\"windows\":[");
  GList* toplevels = gtk_window_list_toplevels();
  gboolean firstWindow = TRUE;
  gboolean unplaced = FALSE;
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* window = GTK_WIDGET(l->data);
    if (!GTK_WIDGET_MAPPED(window) || !window->window) continue;
    if (!firstWindow) g_string_append_c(out, ',');
    firstWindow = FALSE;
    int x = 0, y = 0;
    gdk_window_get_origin(window->window, &x, &y);
    g_string_append(out, "{\"class\":");
    append_json_string(out, G_OBJECT_TYPE_NAME(window));
    g_string_append(out, ",\"title\":");
    append_json_string(out, gtk_window_get_title(GTK_WINDOW(window)));
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
    g_string_append_printf(out,
                           ",\"xid\":%lu,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"icon\":[%d,%d],"
                           "\"modal\":%s,\"widgets\":[",
                           (unsigned long)GDK_WINDOW_XID(window->window), x, y,
                           window->allocation.width, window->allocation.height,
                           icon ? gdk_pixbuf_get_width(icon) : 0,
                           icon ? gdk_pixbuf_get_height(icon) : 0,
                           gtk_window_get_modal(GTK_WINDOW(window)) ? "true" : "false");
    WalkState state = {out, window, TRUE, FALSE, 0, g_hash_table_new(NULL, NULL)};
    describe_children(window, &state);
    g_hash_table_destroy(state.index);
    unplaced = unplaced || state.unplaced;
    g_string_append(out, "]");
    if (GTK_IS_FILE_CHOOSER(window)) {
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(window));
      g_string_append(out, ",\"folder\":");
      append_json_string(out, folder);
      g_free(folder);
    }
    if (g_getenv("TOLM8_PROBE_ATK")) {
      gboolean first = TRUE;
      g_string_append(out, ",\"atk\":[");
      describe_accessible(gtk_widget_get_accessible(window), out, &first, 0);
      g_string_append(out, "]");
    }
    g_string_append(out, "}");
  }
  g_list_free(toplevels);
  g_string_append(out, "]}\n");

  /* Half laid out, a page would show widgets at -1, -1: describe it once
   * every widget has its place. */
  if (unplaced) {
    g_string_free(out, TRUE);
    return TRUE;
  }
  if (!s_last || strcmp(s_last->str, out->str) != 0) {
    gchar* temp = g_strconcat(s_target, ".part", NULL);
    FILE* f = fopen(temp, "w");
    if (f) {
      fwrite(out->str, 1, out->len, f);
      fclose(f);
      rename(temp, s_target);
    }
    g_free(temp);
    if (s_last) g_string_free(s_last, TRUE);
    s_last = out;
  } else {
    g_string_free(out, TRUE);
  }
  return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv);

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  s_target = g_getenv("TOLM8_PROBE_FILE");
  if (s_target && *s_target) g_timeout_add(40, snapshot, NULL);
}
