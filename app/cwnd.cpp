/*
 * Fallbacks that window classes inherit unless they override them; defining the destructor here
 * anchors the vtable.
 */
#include "app/cwnd.h"

CWnd::~CWnd() = default;

std::wstring CWnd::getTitle() { return std::wstring(); }

GtkWidget* CWnd::getToplevel() { return nullptr; }
