#!/usr/bin/env python3
"""Memory growth of the whole program (the runtime and its engine processes, PSS) over a page
that opens and closes a small pop-up 100 times, as a gallery read picture by picture does.

    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/popup_growth.py build/tolvane-pack \
        build/tolvane-runtime [OTHER-RUNTIME ...]

Each runtime is packed with the same publication and run once; the growth is the PSS after
the 100th pop-up has closed (and the program has settled) minus the PSS when the index page
had loaded. Several runtimes are measured in the same run, side by side."""
import os, subprocess, sys, tempfile, time

CYCLES = 100
INDEX = """<!DOCTYPE html><html><head><title>gallery</title></head><body><p>Gallery</p><script>
let n = 0;
window.next = function () { if (n++ < %d) setTimeout(() => window.open('pop.html?' + n), 10); };
setTimeout(next, 500);
</script></body></html>""" % CYCLES
POP = """<!DOCTYPE html><html><head><title>picture</title></head><body>
<canvas id=c width=400 height=300></canvas><script>
const g = document.getElementById('c').getContext('2d');
g.fillStyle = '#' + (Math.random() * 0xffffff | 0).toString(16).padStart(6, '0'); g.fillRect(0, 0, 400, 300);
addEventListener('load', () => setTimeout(() => { opener.next(); window.close(); }, 50));
</script></body></html>"""

def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        try:
            with open('/proc/%d/task/%d/children' % (p, p)) as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return pids

def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open('/proc/%d/smaps_rollup' % p) as f:
                for line in f:
                    if line.startswith('Pss:'):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total

def measure(packer, runtime, work):
    site = os.path.join(work, 'site')
    os.makedirs(site, exist_ok=True)
    open(os.path.join(site, 'index.html'), 'w').write(INDEX)
    open(os.path.join(site, 'pop.html'), 'w').write(POP)
    book = os.path.join(work, 'Gallery')
    subprocess.run([packer, 'pack', site, '-o', book, '--root', 'site', '--index', 'site/index.html',
                    '--runtime', runtime, '--set', 'AppTitle=Gallery'], check=True, stdout=subprocess.DEVNULL)
    err = open(os.path.join(work, 'err.txt'), 'w+')
    env = dict(os.environ, TOLVANE_DIAGNOSTICS='1', NO_AT_BRIDGE='1')
    proc = subprocess.Popen([book], stderr=err, env=env)
    def diag():
        err.flush()
        with open(err.name) as f:
            return f.read()
    def wait(pred, timeout=600):
        end = time.time() + timeout
        while time.time() < end:
            if pred():
                return True
            time.sleep(0.2)
        return False
    wait(lambda: 'load-finished main' in diag())
    time.sleep(0.3)
    before = pss_kib(proc.pid)
    start = time.time()
    ok = wait(lambda: diag().count('window-closing popup') >= CYCLES)
    took = time.time() - start
    time.sleep(3)  # the last pop-up's teardown
    after = pss_kib(proc.pid)
    proc.terminate()
    proc.wait(timeout=60)
    return ok, before, after, took

def main():
    packer, runtimes = sys.argv[1], sys.argv[2:]
    for runtime in runtimes:
        with tempfile.TemporaryDirectory() as work:
            ok, before, after, took = measure(packer, runtime, work)
            print('%-50s cycles=%s  PSS %7.1f MiB -> %7.1f MiB  growth %7.1f MiB  (%.0f s)' % (
                runtime, CYCLES if ok else 'INCOMPLETE', before / 1024, after / 1024, (after - before) / 1024, took))

if __name__ == '__main__':
    main()
