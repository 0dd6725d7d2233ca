// The editor's process-wide settings, made once at the very start of its main (and of the programs that start the
// editor as its main does); nothing else in the window changes process state.
#pragma once

namespace tessary {

// The heap grows in 64 MB steps: a big notebook's notes are made on several threads at once, and growing each
// thread's heap a page at a time kept them waiting on the address space's lock (start with 100,000 notes about 1.7x
// slower). Setting the step fixes the allocator's otherwise self-adjusting thresholds, so they are set too: blocks
// from 4 MB are mapped on their own, and a heap is trimmed (down to the step) once its free top passes 8 MB. What a
// closed notebook leaves behind is bench_window's switch figure.
void set_editor_heap();

} // namespace tessary
