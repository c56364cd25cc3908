// The key editor's page.  Boxes are held as crop edges in hundredths of a
// pixel, [top, bottom, left, right], as the keys are; the server answers
// with the runner's own checks and the filter's own output.
'use strict';

const $ = (id) => document.getElementById(id);
const MIN_SIDE = 400;  // the smallest box a drag makes, in hundredths (4 pixels)

const state = {
  info: null,
  keys: [],          // {frame, edges: [t, b, l, r]} in hundredths, frames increasing
  frame: 0,
  box: [0, 0, 0, 0], // the box on the current frame, hundredths
  pending: false,    // edited on a frame that has no key yet
  frameUrl: null,
  previewUrl: null,
  previewBusy: false,
  previewAgain: false,
  playing: false,
  dragging: false,
  frameRequest: 0,
};

// --- numbers ---------------------------------------------------------------

function fmt(h) {
  return Math.floor(h / 100) + '.' + String(h % 100).padStart(2, '0');
}

function keyText(k) {
  return k.frame + ':' + k.edges.map(fmt).join(',');
}

// The filter's interpolation: edges as whole + hundredths * 0.01, blended
// linearly between the keys around the frame; no crop outside them.
function edgePixels(h) {
  return Math.floor(h / 100) + (h % 100) * 0.01;
}

function interpolated(frame, keys) {
  if (keys.length < 2 || frame < keys[0].frame || frame > keys[keys.length - 1].frame) return [0, 0, 0, 0];
  let i = 1;
  while (i < keys.length - 1 && frame > keys[i].frame) ++i;
  const a = keys[i - 1], b = keys[i];
  const dA = frame - a.frame, dB = b.frame - frame, span = dA + dB;
  return [0, 1, 2, 3].map((e) => (edgePixels(a.edges[e]) * dB + edgePixels(b.edges[e]) * dA) / span);
}

function keyIndexAt(frame) {
  return state.keys.findIndex((k) => k.frame === frame);
}

function toBox(edges) {
  const W = state.info.width * 100, H = state.info.height * 100;
  return { x: edges[2], y: edges[0], w: W - edges[2] - edges[3], h: H - edges[0] - edges[1] };
}

function toEdges(b) {
  const W = state.info.width * 100, H = state.info.height * 100;
  return [b.y, H - b.y - b.h, b.x, W - b.x - b.w];
}

// The keys the preview is rendered with: the list, with the box being
// edited as a key at its frame; a lone key is repeated on the next frame,
// so that the filter shows that box alone.
function previewKeys() {
  const keys = state.keys.map((k) => ({ frame: k.frame, edges: k.edges.slice() }));
  if (state.pending) insertKey(keys, { frame: state.frame, edges: state.box.slice() });
  if (keys.length === 1) keys.push({ frame: keys[0].frame + 1, edges: keys[0].edges.slice() });
  return keys;
}

function insertKey(keys, key) {
  const i = keys.findIndex((k) => k.frame >= key.frame);
  if (i < 0) keys.push(key);
  else if (keys[i].frame === key.frame) keys[i] = key;
  else keys.splice(i, 0, key);
}

// --- talking to the server -------------------------------------------------

async function call(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    throw new Error('the editor does not answer (was dravik edit stopped?)');
  }
  const type = res.headers.get('Content-Type') || '';
  if (!res.ok) {
    let message = res.status + ' ' + res.statusText;
    if (type.startsWith('application/json')) message = (await res.json()).error || message;
    const error = new Error(message);
    error.status = res.status;
    throw error;
  }
  if (type.startsWith('image/')) return { blob: await res.blob(), headers: res.headers };
  return res.json();
}

function showMessage(text, info) {
  const m = $('message');
  m.textContent = text;
  m.className = info ? 'info' : '';
  m.hidden = !text;
}

// --- the frame and its box -------------------------------------------------

async function showFrame(n, keepBox) {
  const last = state.info.frames - 1;
  n = Math.max(0, Math.min(last, Math.round(n)));
  state.frame = n;
  $('slider').value = n;
  $('frameNo').value = n;
  if (!keepBox) boxFromKeys();
  update();
  const request = ++state.frameRequest;
  const width = Math.min(state.info.width, Math.max(64, Math.round($('stage').clientWidth * devicePixelRatio)));
  try {
    const r = await call('GET', 'api/frame?n=' + n + '&width=' + width);
    if (request !== state.frameRequest) return;  // a later frame was asked for
    if (state.frameUrl) URL.revokeObjectURL(state.frameUrl);
    state.frameUrl = URL.createObjectURL(r.blob);
    $('frame').src = state.frameUrl;
  } catch (e) {
    showMessage(e.message);
  }
}

function boxFromKeys() {
  state.pending = false;
  const i = keyIndexAt(state.frame);
  if (i >= 0) state.box = state.keys[i].edges.slice();
  else state.box = interpolated(state.frame, state.keys).map((v) => Math.round(v * 100));
}

// The box as drawn: a key's or an edited box exactly, otherwise the
// interpolation as the filter computes it.
function shownEdges() {
  if (state.pending || keyIndexAt(state.frame) >= 0) return state.box.map((h) => h / 100);
  return interpolated(state.frame, state.keys);
}

function draw() {
  if (!state.info) return;
  const img = $('frame');
  const scale = img.clientWidth / state.info.width;
  const [t, b, l, r] = shownEdges();
  const box = $('box');
  box.style.left = l * scale + 'px';
  box.style.top = t * scale + 'px';
  box.style.width = (state.info.width - l - r) * scale + 'px';
  box.style.height = (state.info.height - t - b) * scale + 'px';
  const isKey = keyIndexAt(state.frame) >= 0;
  box.className = state.pending ? 'pending' : isKey ? '' : 'interpolated';
  $('boxState').textContent = state.pending
    ? 'edited: add a key to keep this box'
    : isKey ? 'the key at frame ' + state.frame : state.keys.length >= 2 ? 'interpolated between the keys' : 'no crop';
}

function showFields() {
  const boxMode = $('mode').value === 'box';
  const names = boxMode ? ['x', 'y', 'width', 'height'] : ['top', 'bottom', 'left', 'right'];
  const b = toBox(state.box);
  const values = boxMode ? [b.x, b.y, b.w, b.h] : state.box;
  document.querySelectorAll('.fieldName').forEach((el, i) => { el.textContent = names[i]; });
  for (let i = 0; i < 4; ++i) {
    const f = $('f' + i);
    if (document.activeElement !== f) f.value = fmt(values[i]);
  }
}

function update() {
  draw();
  showFields();
  showKeys();
  requestPreview();
}

// A new box on the current frame, from a drag or the fields: a key there
// changes, otherwise the box waits to be added as one.
function setBox(edges) {
  state.box = edges;
  const i = keyIndexAt(state.frame);
  if (i >= 0) {
    state.keys[i].edges = edges.slice();
    checkKeys();
  } else {
    state.pending = true;
  }
  update();
}

// --- dragging --------------------------------------------------------------

function startDrag(ev) {
  if (ev.button !== 0 || !state.info) return;
  ev.preventDefault();
  const handle = ev.target.dataset.handle || '';
  const scale = $('frame').clientWidth / state.info.width;
  const start = toBox(state.box);
  const W = state.info.width * 100, H = state.info.height * 100;
  const aspect = state.info.outWidth / state.info.outHeight;
  const x0 = ev.clientX, y0 = ev.clientY;
  const box = $('box');
  box.setPointerCapture(ev.pointerId);

  const move = (e) => {
    const dx = Math.round(((e.clientX - x0) / scale) * 100);
    const dy = Math.round(((e.clientY - y0) / scale) * 100);
    let { x, y, w, h } = start;
    if (!handle) {
      x = Math.max(0, Math.min(W - w, x + dx));
      y = Math.max(0, Math.min(H - h, y + dy));
    } else {
      if (handle.includes('w')) { x = Math.max(0, Math.min(start.x + start.w - MIN_SIDE, start.x + dx)); w = start.x + start.w - x; }
      if (handle.includes('e')) w = Math.max(MIN_SIDE, Math.min(W - start.x, start.w + dx));
      if (handle.includes('n')) { y = Math.max(0, Math.min(start.y + start.h - MIN_SIDE, start.y + dy)); h = start.y + start.h - y; }
      if (handle.includes('s')) h = Math.max(MIN_SIDE, Math.min(H - start.y, start.h + dy));
      if ($('aspect').checked) {
        const sideways = handle.includes('e') || handle.includes('w');
        if (sideways) {
          h = Math.round(w / aspect);
          if (handle.includes('n')) y = start.y + start.h - h;
          else if (!handle.includes('s')) y = Math.round(start.y + (start.h - h) / 2);
        } else {
          w = Math.round(h * aspect);
          x = Math.round(start.x + (start.w - w) / 2);
        }
        if (x < 0 || y < 0 || x + w > W || y + h > H || w < MIN_SIDE || h < MIN_SIDE) return;  // would leave the frame
      }
    }
    setBox(toEdges({ x, y, w, h }));
  };
  state.dragging = true;
  const end = () => {
    state.dragging = false;
    requestPreview();  // at full size
    box.removeEventListener('pointermove', move);
    box.removeEventListener('pointerup', end);
    box.removeEventListener('pointercancel', end);
  };
  box.addEventListener('pointermove', move);
  box.addEventListener('pointerup', end);
  box.addEventListener('pointercancel', end);
}

function fieldChanged() {
  const values = [0, 1, 2, 3].map((i) => {
    const text = $('f' + i).value.trim();
    if (!/^\d+(\.\d{1,2})?$/.test(text)) return NaN;
    return Math.round(parseFloat(text) * 100);
  });
  if (values.some(Number.isNaN)) {
    showMessage('give each number in pixels with up to two decimals, for example 12.25');
    return;
  }
  showMessage('');
  const edges = $('mode').value === 'box' ? toEdges({ x: values[0], y: values[1], w: values[2], h: values[3] }) : values;
  if (edges.some((v) => v < 0)) {
    showMessage('the box reaches beyond the ' + state.info.width + 'x' + state.info.height + ' frame');
    return;
  }
  setBox(edges);
}

// --- the preview -----------------------------------------------------------

async function requestPreview() {
  if (state.playing) return;
  if (state.previewBusy) {
    state.previewAgain = true;
    return;
  }
  state.previewBusy = true;
  const frame = state.frame;
  const keys = previewKeys().map(keyText);
  const started = performance.now();
  // While the box is dragged the preview comes at the size it is shown at;
  // when the drag ends, at the output's full size.
  const request = { frame, keys };
  const shownWidth = Math.round($('preview').clientWidth * devicePixelRatio);
  if (state.dragging && shownWidth > 0 && shownWidth < state.info.outWidth) request.width = shownWidth;
  try {
    const r = await call('POST', 'api/preview', request);
    const img = $('preview');
    const url = URL.createObjectURL(r.blob);
    await new Promise((resolve) => { img.onload = resolve; img.onerror = resolve; img.src = url; });
    if (state.previewUrl) URL.revokeObjectURL(state.previewUrl);
    state.previewUrl = url;
    img.dataset.frame = frame;
    img.dataset.keys = keys.join(' ');
    img.dataset.full = request.width === undefined ? 'yes' : 'no';
    $('timing').textContent = 'frame ' + frame + ': ' + Math.round(performance.now() - started) +
      ' ms from the change to this picture (server ' + Math.round(Number(r.headers.get('X-Server-Ms'))) +
      ' ms, host and filter ' + Math.round(Number(r.headers.get('X-Render-Ms'))) + ' ms)';
    if ($('message').textContent && !$('message').className) showMessage('');
  } catch (e) {
    showMessage(e.message);
  } finally {
    state.previewBusy = false;
    if (state.previewAgain) {
      state.previewAgain = false;
      requestPreview();
    }
  }
}

async function play() {
  if (state.playing) {
    state.playing = false;
    return;
  }
  const from = Math.max(0, parseInt($('playFrom').value, 10) || 0);
  const to = Math.min(state.info.frames - 1, parseInt($('playTo').value, 10) || 0);
  if (to < from) {
    showMessage('give a range to play: "to" at or after "from"');
    return;
  }
  const rate = state.info.rate.split(':').map(Number);
  const interval = rate.length === 2 && rate[0] > 0 && rate[1] > 0 ? (1000 * rate[1]) / rate[0] : 40;
  const width = Math.min(state.info.outWidth, 320);
  const keys = previewKeys().map(keyText);
  state.playing = true;
  $('play').textContent = 'Stop';
  const img = $('preview');
  const started = performance.now();
  let shown = 0;
  try {
    for (let f = from; f <= to && state.playing; ++f) {
      const t0 = performance.now();
      const r = await call('POST', 'api/preview', { frame: f, keys, width });
      const url = URL.createObjectURL(r.blob);
      await new Promise((resolve) => { img.onload = resolve; img.onerror = resolve; img.src = url; });
      if (state.previewUrl) URL.revokeObjectURL(state.previewUrl);
      state.previewUrl = url;
      ++shown;
      $('playInfo').textContent = 'frame ' + f + ' (' + (shown / ((performance.now() - started) / 1000)).toFixed(1) + ' frames/s)';
      const wait = interval - (performance.now() - t0);
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    }
  } catch (e) {
    showMessage(e.message);
  }
  state.playing = false;
  $('play').textContent = 'Play';
  requestPreview();
}

// --- keys ------------------------------------------------------------------

function showKeys() {
  const body = $('keys').tBodies[0];
  body.replaceChildren();
  for (const k of state.keys) {
    const row = body.insertRow();
    if (k.frame === state.frame) row.className = 'current';
    row.insertCell().textContent = k.frame;
    for (const e of k.edges) row.insertCell().textContent = fmt(e);
    const cell = row.insertCell();
    const jump = document.createElement('button');
    jump.textContent = 'go';
    jump.title = 'go to frame ' + k.frame;
    jump.onclick = () => showFrame(k.frame);
    const del = document.createElement('button');
    del.textContent = 'delete';
    del.onclick = () => {
      state.keys = state.keys.filter((x) => x !== k);
      checkKeys();
      if (k.frame === state.frame) {
        state.box = k.edges.slice();
        state.pending = true;
      }
      update();
    };
    cell.append(jump, del);
  }
  $('keyCount').textContent = state.keys.length + ' of ' + state.info.maxKeys;
}

// The runner's checks on the list as it stands, shown under it.
async function checkKeys() {
  const el = $('keyCheck');
  try {
    await call('POST', 'api/check', { keys: state.keys.map(keyText) });
    el.className = '';
    el.textContent = state.keys.length === 0 ? 'no keys: the render only scales'
      : state.keys.length + ' keys, ready to save and render';
  } catch (e) {
    el.className = 'error';
    el.textContent = e.message;
  }
}

async function addKey() {
  const candidate = state.keys.map((k) => ({ frame: k.frame, edges: k.edges.slice() }));
  insertKey(candidate, { frame: state.frame, edges: state.box.slice() });
  // A first key is checked with a copy of itself on the next frame: the
  // runner wants two, and the second comes later.
  const checked = candidate.length === 1 ? [candidate[0], { frame: candidate[0].frame + 1, edges: candidate[0].edges }] : candidate;
  try {
    await call('POST', 'api/check', { keys: checked.map(keyText) });
  } catch (e) {
    showMessage('cannot add the key: ' + e.message);
    return;
  }
  showMessage('');
  state.keys = candidate;
  state.pending = false;
  checkKeys();
  update();
}

function stepKey(direction) {
  const frames = state.keys.map((k) => k.frame);
  const target = direction < 0 ? frames.filter((f) => f < state.frame).pop() : frames.find((f) => f > state.frame);
  if (target !== undefined) showFrame(target);
}

// --- files -----------------------------------------------------------------

async function save() {
  try {
    const r = await call('POST', 'api/save', { path: $('keysPath').value, keys: state.keys.map(keyText) });
    showMessage(r.message, true);
  } catch (e) {
    showMessage('not saved: ' + e.message);
  }
}

async function load() {
  try {
    const r = await call('POST', 'api/load', { path: $('keysPath').value });
    state.keys = r.keys;
    showMessage(r.message, true);
    checkKeys();
    showFrame(state.frame);
  } catch (e) {
    showMessage('not loaded: ' + e.message);
  }
}

async function render() {
  try {
    await call('POST', 'api/render', { path: $('renderPath').value, keys: state.keys.map(keyText) });
  } catch (e) {
    showMessage('cannot render: ' + e.message);
    return;
  }
  $('render').disabled = true;
  $('cancel').disabled = false;
  for (;;) {
    let s;
    try {
      s = await call('GET', 'api/render');
    } catch (e) {
      showMessage(e.message);
      break;
    }
    const total = s.total > 0 ? s.total : 0;
    $('renderProgress').max = Math.max(1, total);
    $('renderProgress').value = s.done || 0;
    $('renderInfo').textContent = s.state === 'running' ? 'frame ' + s.done + (total ? ' of ' + total : '') : s.message;
    if (s.state !== 'running') {
      if (s.state === 'failed') showMessage('render failed: ' + s.message);
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  $('render').disabled = false;
  $('cancel').disabled = true;
}

// --- start -----------------------------------------------------------------

async function start() {
  try {
    state.info = await call('GET', 'api/info');
  } catch (e) {
    showMessage(e.message);
    return;
  }
  const info = state.info;
  state.keys = info.keys;
  $('source').textContent = info.input + ', ' + info.width + 'x' + info.height + ', ' + info.depth + '-bit, ' +
    (info.frames >= 0 ? info.frames + ' frames' : 'length unknown');
  $('outSize').textContent = info.outWidth + 'x' + info.outHeight;
  $('slider').max = Math.max(0, info.frames - 1);
  $('frameCount').textContent = 'of 0 to ' + (info.frames - 1);
  $('keysPath').value = info.keysPath || info.input.replace(/\.[^./\\]*$/, '') + '.keys';
  $('renderPath').value = info.input.replace(/\.[^./\\]*$/, '') + '.dravik.y4m';
  $('playFrom').value = info.keys.length ? info.keys[0].frame : 0;
  $('playTo').value = info.keys.length ? info.keys[info.keys.length - 1].frame : Math.max(0, info.frames - 1);

  $('slider').addEventListener('input', () => showFrame(Number($('slider').value)));
  $('frameNo').addEventListener('change', () => showFrame(Number($('frameNo').value)));
  $('prevFrame').onclick = () => showFrame(state.frame - 1);
  $('nextFrame').onclick = () => showFrame(state.frame + 1);
  $('prevKey').onclick = () => stepKey(-1);
  $('nextKey').onclick = () => stepKey(1);
  $('box').addEventListener('pointerdown', startDrag);
  $('mode').addEventListener('change', showFields);
  for (let i = 0; i < 4; ++i) $('f' + i).addEventListener('change', fieldChanged);
  $('addKey').onclick = addKey;
  $('play').onclick = play;
  $('save').onclick = save;
  $('load').onclick = load;
  $('render').onclick = render;
  $('cancel').onclick = () => call('POST', 'api/render/cancel').catch((e) => showMessage(e.message));
  $('frame').addEventListener('load', draw);
  window.addEventListener('resize', draw);
  document.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    if (e.key === 'ArrowLeft') showFrame(state.frame - 1);
    else if (e.key === 'ArrowRight') showFrame(state.frame + 1);
    else if (e.key === 'PageUp') stepKey(-1);
    else if (e.key === 'PageDown') stepKey(1);
    else return;
    e.preventDefault();
  });
  checkKeys();
  showFrame(0);
}

start();
