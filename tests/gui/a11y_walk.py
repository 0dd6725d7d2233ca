#!/usr/bin/python3
# What a screen reader finds in the window: the window (tests/gui/a11y_window.cpp) runs under its own X server and
# a private accessibility bus, and its accessibility tree is walked through AT-SPI as Orca walks it. Every control
# has a name in the interface language (not its picture or its value), the move buttons tell their keys, a
# picture and a document in the text are named by their files, each search hit is one list item and the number of
# hits is told. Usage: a11y_walk.py WINDOW_PROGRAM LANGUAGE
import os
import subprocess
import sys
import time

if os.environ.get("TESSARY_A11Y_BUS") != "1":
    # A session bus of our own, so that nothing of the desktop this runs on is asked or changed.
    env = dict(os.environ, TESSARY_A11Y_BUS="1")
    for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"):
        env.pop(name, None)
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)

PROGRAM, LANGUAGE = sys.argv[1], sys.argv[2]

# What the window must offer, by language: (role, name, description or None for any).
EXPECTED = {
    "pt_BR": {
        "window": [
            ("text", "Pesquisar notas", None),
            ("push button", "Limpar a pesquisa", "Limpar a pesquisa"),
            ("check box", "Ordenar de A a Z", "Ordenar de A a Z"),
            ("tree", "Árvore de notas", None),
            ("push button", "Adicionar nota", None),
            ("push button", "Adicionar subnota", None),
            ("push button", "Mover para cima", "Mover para cima (Alt+↑)"),
            ("push button", "Mover para baixo", "Mover para baixo (Alt+↓)"),
            ("push button", "Mover um nível para fora", "Mover um nível para fora (Alt+←)"),
            ("push button", "Mover um nível para dentro", "Mover um nível para dentro (Alt+→)"),
            ("push button", "Inserir imagem", None),
            ("push button", "Inserir documento", None),
            ("push button", "Renomear nota", "Renomear nota (F2)"),
            ("push button", "Excluir nota", "Excluir nota (Del)"),
            ("text", "Texto da nota", None),
            ("image", "laranja.png", None),
            ("push button", "relatório.pdf", None),
        ],
        "header": "Notas",
        "results": "Resultados da pesquisa",
        "count": "2 resultados",
        "none": "Nenhum resultado",
        "settings": [
            ("page tab", "Idioma", None),
            ("page tab", "Editor", None),
            ("page tab", "Árvore de Notas", None),
            ("combo box", "Idioma", None),
            ("combo box", "Fonte", None),
            ("combo box", "Estilo", None),
            ("spin button", "Tamanho", None),
            ("push button", "Cor do texto", "#000000"),
            ("push button", "Salvar", None),
            ("push button", "Cancelar", None),
        ],
        "image": [
            ("image", "Prévia de praia.png", None),
            ("text", "Largura máxima (px)", None),
            ("text", "Qualidade JPEG (1-95)", None),
            ("push button", "Inserir", None),
            ("push button", "Cancelar", None),
        ],
        "print": [("push button", "Cancelar", None)],
        "about": [("push button", "Fechar", None)],
    },
    "en_US": {
        "window": [
            ("text", "Search notes", None),
            ("push button", "Clear the search", "Clear the search"),
            ("check box", "Sort from A to Z", "Sort from A to Z"),
            ("tree", "Notes tree", None),
            ("push button", "Add note", None),
            ("push button", "Add sub-note", None),
            ("push button", "Move up", "Move up (Alt+↑)"),
            ("push button", "Move down", "Move down (Alt+↓)"),
            ("push button", "Move out one level", "Move out one level (Alt+←)"),
            ("push button", "Move in one level", "Move in one level (Alt+→)"),
            ("push button", "Insert image", None),
            ("push button", "Insert document", None),
            ("push button", "Rename note", "Rename note (F2)"),
            ("push button", "Delete note", "Delete note (Del)"),
            ("text", "Note text", None),
            ("image", "laranja.png", None),
            ("push button", "relatório.pdf", None),
        ],
        "header": "Notes",
        "results": "Search results",
        "count": "2 results",
        "none": "No results",
        "settings": [
            ("page tab", "Language", None),
            ("page tab", "Editor", None),
            ("page tab", "Notes Tree", None),
            ("combo box", "Language", None),
            ("combo box", "Font", None),
            ("combo box", "Style", None),
            ("spin button", "Size", None),
            ("push button", "Text color", "#000000"),
            ("push button", "Save", None),
            ("push button", "Cancel", None),
        ],
        "image": [
            ("image", "Preview of praia.png", None),
            ("text", "Max width (px)", None),
            ("text", "JPEG quality (1-95)", None),
            ("push button", "Insert", None),
            ("push button", "Cancel", None),
        ],
        "print": [("push button", "Cancel", None)],
        "about": [("push button", "Close", None)],
    },
}
OTHER = {"pt_BR": "en_US", "en_US": "pt_BR"}

# Roles a user acts on: each needs a name of its own.
CONTROLS = {"push button", "toggle button", "check box", "radio button", "combo box", "text", "password text",
            "spin button", "list", "list item", "tree", "tree item", "page tab", "menu item", "check menu item",
            "slider", "image", "link", "table cell"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


def start(*command, **kwargs):
    return subprocess.Popen(list(command), **kwargs)


def wait_for(check, what, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"gave up waiting for {what}")


# Our own X server on a free display, and the accessibility bus on our session bus.
read_end, write_end = os.pipe()
xvfb = start("Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
             pass_fds=(write_end,), stderr=subprocess.DEVNULL)
os.close(write_end)
display = b""
while not display.endswith(b"\n"):
    chunk = os.read(read_end, 16)
    if not chunk:
        raise SystemExit("Xvfb did not start")
    display += chunk
os.environ["DISPLAY"] = ":" + display.decode().strip()
bus = start("/usr/libexec/at-spi-bus-launcher", "--launch-immediately", stderr=subprocess.DEVNULL)
window = None
try:
    import pyatspi  # after the buses exist: it finds the accessibility bus through the session bus

    env = dict(os.environ, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
               LANG="C.UTF-8")
    window = start(PROGRAM, LANGUAGE, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)

    def command(line):
        if line:
            window.stdin.write(line + "\n")
            window.stdin.flush()
        reply = window.stdout.readline().strip()
        if reply != "ready":
            raise SystemExit(f"the window answered {reply!r} to {line!r}")

    command("")  # shown, its first note open
    name = os.path.basename(PROGRAM)

    def find_app():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == name:
                return a
        return None

    app = wait_for(find_app, "the window on the accessibility bus")

    # Listened to from the start: the program hears of a new listener through the registry, which on a busy
    # machine takes a while, and tells nothing to listeners it has not heard of yet.
    announced = []

    def on_description(event):
        if event.source is not None and event.source.getRoleName() == "text":
            announced.append(event.source.description)

    pyatspi.Registry.registerEventListener(on_description, "object:property-change:accessible-description")

    def walk(node, out, depth=0):
        if node is None or depth > 40:
            return
        try:
            role, label, description = node.getRoleName(), spoken_name(node), node.description
            states = node.getState()
            showing = states.contains(pyatspi.STATE_SHOWING)
        except Exception as error:  # an object gone while walked
            fail(f"object unreadable while walked: {error}")
            return
        out.append((node, role, label, description, showing))
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), out, depth + 1)

    def spoken_name(node):
        # A combo box's name on Linux is its value; what is said before it is the label it is labelled by.
        if node.getRoleName() == "combo box":
            for relation in node.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets():
                    return relation.getTarget(0).name.rstrip(": ")
            return ""
        return node.name

    def objects(root):
        out = []
        walk(root, out)
        return out

    def has_words(text):
        return any(c.isalnum() for c in text)

    def check_controls(found, where):
        for node, role, label, _, showing in found:
            if role in CONTROLS and showing and not has_words(label or ""):
                fail(f"{where}: a {role} without a spoken name ({label!r})")

    def check_expected(found, rows, where):
        for role, label, description in rows:
            match = [o for o in found if o[1] == role and o[2] == label]
            if not match:
                near = sorted({o[2] for o in found if o[1] == role})
                fail(f"{where}: no {role} named {label!r} (there are {near})")
            elif description is not None and not any(o[3] == description for o in match):
                fail(f"{where}: {role} {label!r} described as {[o[3] for o in match]}, not {description!r}")

    def check_language(found, part, where):
        ours = {r[1] for r in EXPECTED[LANGUAGE][part]}
        theirs = {r[1] for r in EXPECTED[OTHER[LANGUAGE]][part]} - ours
        for _, role, label, _, _ in found:
            if role in CONTROLS and label in theirs:
                fail(f"{where}: {role} {label!r} is in the other language")

    def main_frame():
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.getRoleName() == "frame" and "Tessary Editor" in child.name:
                return child
        return None

    def dialog():
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if child is not None and child.getRoleName() == "dialog" and child.getState().contains(
                    pyatspi.STATE_SHOWING):
                return child
        return None

    expected = EXPECTED[LANGUAGE]
    main = wait_for(main_frame, "the main window")
    found = objects(main)
    check_controls(found, "window")
    check_expected(found, expected["window"], "window")
    check_language(found, "window", "window")

    # The tree's hidden header names the column; it is not read as a number.
    headers = [o for o in found if o[1] == "table column header"]
    if [o[2] for o in headers] != [expected["header"]]:
        fail(f"tree header read as {[o[2] for o in headers]}, not {[expected['header']]}")
    tree_items = [o[2] for o in found if o[1] in ("tree item", "table cell") and o[2]]
    if "Fotos" not in tree_items:
        fail(f"the notes are not in the tree: {tree_items}")

    # The search: one list item per hit, named by the note's title and described by its snippet, and the count
    # told as the field's description, with the change announced.
    def pump_until(check, what, again=None):
        from gi.repository import GLib
        end = time.monotonic() + 30
        retry = time.monotonic() + 10
        while time.monotonic() < end and not check():
            GLib.MainContext.default().iteration(False)
            time.sleep(0.01)
            if again and time.monotonic() > retry:  # once: a change made before the program heard of us
                again()
                again = None
        if not check():
            fail(f"never heard {what}")

    command("search laranja")
    found = objects(main)
    lists = [o for o in found if o[1] == "list" and o[2] == expected["results"]]
    if len(lists) != 1:
        fail(f"the results list {expected['results']!r} is not there once: {[(o[1], o[2]) for o in found if o[1] == 'list']}")
    else:
        results = lists[0][0]
        items = [results.getChildAtIndex(i) for i in range(results.childCount)]
        got = [(i.getRoleName(), i.name, i.description) for i in items if i is not None]
        want = [("list item", "Fotos", "Laranjas e limões  fim"), ("list item", "Receitas", "bolo de laranja")]
        # The first snippet runs through the objects' markers; only its start and end are the note's text.
        if [(g[0], g[1]) for g in got] != [(w[0], w[1]) for w in want] or got[1][2] != want[1][2] or \
                not got[0][2].startswith("Laranjas e limões"):
            fail(f"results read as {got}, not one item per hit like {want}")
    fields = [o for o in found if o[1] == "text" and o[2] == expected["window"][0][1]]
    if not fields or fields[0][3] != expected["count"]:
        fail(f"the count is not told: the search field says {[o[3] for o in fields]}, not {expected['count']!r}")
    pump_until(lambda: expected["count"] in announced, f"the count {expected['count']!r} announced",
               again=lambda: (command("search nada disso"), command("search laranja")))

    # Walking the hits with the keys: the focus is on one hit item, not on a row.
    command("results")
    focused = [o for o in objects(main) if o[1] == "list item" and o[0].getState().contains(pyatspi.STATE_FOCUSED)]
    if [o[2] for o in focused] != ["Receitas"]:
        fail(f"focus on the second hit reads {[o[2] for o in focused]}, not ['Receitas']")

    command("search nada disso")
    pump_until(lambda: expected["none"] in announced, f"{expected['none']!r} announced")

    # Each dialog the session reaches, walked the same way.
    for what in ("settings", "image", "print", "about"):
        command("open " + what)
        box = wait_for(dialog, f"the {what} dialog")
        found = objects(box)
        check_controls(found, what)
        check_expected(found, expected[what], what)
        check_language(found, what, what)
        command("close")

    window.stdin.write("quit\n")
    window.stdin.flush()
    window.wait(timeout=30)
finally:
    if window and window.poll() is None:
        window.kill()
    bus.terminate()
    xvfb.terminate()
    bus.wait()
    xvfb.wait()

if failures:
    print(f"{len(failures)} finding(s) in {LANGUAGE}", flush=True)
    sys.exit(1)
print(f"every control named in {LANGUAGE}", flush=True)
