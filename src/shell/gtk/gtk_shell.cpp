// The GTK 3 + WebKitGTK implementation of the window shell.
