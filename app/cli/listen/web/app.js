'use strict';

// Zanthe Speed Test web page: a live view of the server and a test run from
// this browser. Served by "zanthe-speedtest-cli listen --web"; everything it
// needs comes from the same origin.

const TEXTS = {
  en: {
    title: 'Zanthe Speed Test',
    connecting: 'connecting…', live: 'live', liveError: 'cannot reach the server: {0}',
    liveHeading: 'Server now',
    totalSent: 'Sent', totalReceived: 'Received', totalOpen: 'Open clients', totalAccepted: 'Accepted',
    chartHeading: 'Total rate, last 5 minutes',
    chartLabel: 'Chart of the total rate over the last 5 minutes',
    chartAgo: '5 min ago', chartNow: 'now',
    clientsHeading: 'Clients now', historyHeading: 'Recently ended',
    colAddress: 'Address', colDirection: 'Direction', colSpeed: 'Speed', colSeconds: 'Time (s)',
    colBytes: 'Data', colTime: 'Ended', colVia: 'Via', colAverage: 'Average', colReason: 'Reason',
    noClients: 'No clients are connected.', noHistory: 'No client has ended yet.',
    dir_download: 'download', dir_upload: 'upload', via_tcp: 'native', via_web: 'browser',
    reason_finished: 'finished', reason_closed: 'closed', reason_reset: 'reset',
    reason_time_limit: 'time limit', reason_no_start: 'never started', reason_stopped: 'server stopped',
    reason_bad_request: 'bad request',
    testHeading: 'Test from this browser',
    runTest: 'Start test',
    state_idle: 'Ready', state_running: 'Running', state_done: 'Done', state_failed: 'Failed',
    statusReady: 'Press “Start test” to measure latency, download and upload.',
    statusIdle: 'Measuring idle latency…',
    statusDownloadWarm: 'Download: warming up…',
    statusDownload: 'Download: measuring…',
    statusUploadWarm: 'Upload: warming up…',
    statusUpload: 'Upload: measuring…',
    statusDone: 'Test complete.',
    current: 'Current rate',
    resIdle: 'Idle latency', resDownload: 'Download', resDownloadLoaded: 'Latency during download',
    resUpload: 'Upload', resUploadLoaded: 'Latency during upload',
    unitsNote: 'Speeds are payload bits per second as measured (1 Mbit/s = 1,000,000 bit/s); data sizes use binary units (1 MiB = 1,048,576 bytes).',
    nativePort: 'native clients: port {0}',
    errHttp: 'The server answered with status {0}.',
    errNetwork: 'Network error: {0}',
    errAborted: 'The request was cancelled.',
    errAnswer: 'The server sent an answer this page does not understand.',
    errNoData: 'No data arrived after the warm-up, so there is nothing to measure.',
    errTimeout: 'The test did not end in time.',
  },
  zh: {
    title: 'Zanthe网络测速器',
    connecting: '连接中…', live: '实时', liveError: '无法连接服务器：{0}',
    liveHeading: '服务器实时状态',
    totalSent: '已发送', totalReceived: '已接收', totalOpen: '当前连接', totalAccepted: '累计接入',
    chartHeading: '总速率（最近 5 分钟）',
    chartLabel: '最近 5 分钟总速率图',
    chartAgo: '5 分钟前', chartNow: '现在',
    clientsHeading: '当前客户端', historyHeading: '最近结束',
    colAddress: '地址', colDirection: '方向', colSpeed: '速率', colSeconds: '时长（秒）',
    colBytes: '数据量', colTime: '结束时间', colVia: '方式', colAverage: '平均速率', colReason: '原因',
    noClients: '当前没有客户端连接。', noHistory: '暂无已结束的客户端。',
    dir_download: '下载', dir_upload: '上传', via_tcp: '原生客户端', via_web: '浏览器',
    reason_finished: '完成', reason_closed: '已关闭', reason_reset: '连接重置',
    reason_time_limit: '达到时限', reason_no_start: '未开始', reason_stopped: '服务器已停止',
    reason_bad_request: '请求无效',
    testHeading: '浏览器测速',
    runTest: '开始测试',
    state_idle: '就绪', state_running: '进行中', state_done: '已完成', state_failed: '失败',
    statusReady: '点击“开始测试”测量延迟、下载和上传。',
    statusIdle: '正在测量空闲延迟…',
    statusDownloadWarm: '下载：预热中…',
    statusDownload: '下载：测量中…',
    statusUploadWarm: '上传：预热中…',
    statusUpload: '上传：测量中…',
    statusDone: '测试完成。',
    current: '当前速率',
    resIdle: '空闲延迟', resDownload: '下载', resDownloadLoaded: '下载时延迟',
    resUpload: '上传', resUploadLoaded: '上传时延迟',
    unitsNote: '速率为实测有效载荷，单位为比特每秒（1 Mbit/s = 1,000,000 bit/s）；数据量使用二进制单位（1 MiB = 1,048,576 字节）。',
    nativePort: '原生客户端：端口 {0}',
    errHttp: '服务器返回状态 {0}。',
    errNetwork: '网络错误：{0}',
    errAborted: '请求已取消。',
    errAnswer: '服务器的应答无法识别。',
    errNoData: '预热之后没有收到数据，无法测量。',
    errTimeout: '测试未能按时结束。',
  },
};

// The first preferred language decides; anything but Chinese gets English.
const LANG = (() => {
  const list = navigator.languages && navigator.languages.length
    ? navigator.languages : [navigator.language || ''];
  return String(list[0] || '').toLowerCase().startsWith('zh') ? 'zh' : 'en';
})();

function t(key, ...args) {
  const text = TEXTS[LANG][key] ?? TEXTS.en[key] ?? key;
  return text.replace(/\{(\d+)\}/g, (_, i) => String(args[Number(i)] ?? ''));
}

// Values from the server (direction, via, reason) are shown translated when
// the table knows them and as sent otherwise, so a new reason still shows.
function label(prefix, value) {
  const key = prefix + value;
  return Object.prototype.hasOwnProperty.call(TEXTS[LANG], key) ? TEXTS[LANG][key] : String(value ?? '');
}

const DASH = '—';
const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------- formatting

function formatBits(bps) {
  if (typeof bps !== 'number' || !Number.isFinite(bps) || bps < 0) return DASH;
  const units = ['bit/s', 'kbit/s', 'Mbit/s', 'Gbit/s', 'Tbit/s'];
  let v = bps;
  let i = 0;
  while (i < units.length - 1 && v >= 1000) { v /= 1000; i++; }
  let s = v === 0 ? '0' : v.toPrecision(3);
  // 999.7 rounds up to "1.00e+3": show it with the next prefix instead.
  if (Number(s) >= 1000 && i < units.length - 1) { i++; s = (v / 1000).toPrecision(3); }
  return s + ' ' + units[i];
}

// Three significant digits, decided on the rounded value so 99.97 reads "100".
const threeDigits = (v) => v.toFixed(v >= 99.95 ? 0 : v >= 9.995 ? 1 : 2);

function formatBytes(n) {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return DASH;
  if (n < 1024) return Math.round(n) + ' B';
  const units = ['KiB', 'MiB', 'GiB', 'TiB', 'PiB'];
  let v = n / 1024;
  let i = 0;
  while (i < units.length - 1 && v >= 1024) { v /= 1024; i++; }
  let s = threeDigits(v);
  if (Number(s) >= 1024 && i < units.length - 1) { i++; s = threeDigits(v / 1024); }
  return s + ' ' + units[i];
}

function formatMs(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return DASH;
  return ms.toFixed(ms < 9.995 ? 2 : ms < 99.95 ? 1 : 0) + ' ms';
}

const formatSeconds = (s) => (typeof s === 'number' && Number.isFinite(s) ? s.toFixed(1) : DASH);

function formatAddress(address, port) {
  const a = String(address ?? '');
  if (port === undefined || port === null || port === '') return a;
  return (a.includes(':') ? '[' + a + ']' : a) + ':' + port;
}

function formatClock(value) {
  // The server sends ISO 8601 text; a plain number is taken as Unix seconds.
  const d = new Date(typeof value === 'number' ? value * 1000 : value);
  if (Number.isNaN(d.getTime())) return String(value ?? '');
  const two = (x) => String(x).padStart(2, '0');
  return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

// Query values with at most three decimals and never in exponent notation.
const round3 = (x) => String(Math.round(x * 1000) / 1000);

function median(values) {
  if (!values.length) return null;
  const s = [...values].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// ----------------------------------------------------------------- live view

// Twice a second: the server ticks its view once a second, so a new client shows within the
// tick and half a second more.
const LIVE_PERIOD_MS = 500;
const CHART_WINDOW_S = 300;
const chart = $('rate-chart');
let rateSeries = [];

function setLiveStatus(state, text) {
  const el = $('live-status');
  el.dataset.state = state;
  el.textContent = text;
}

function setFigure(id, value, format) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return;
  const el = $(id);
  el.textContent = format(value);
  el.dataset.value = String(value);
}

// Raw figures go into data attributes so they can be read back unformatted.
function setAttrs(el, attrs) {
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value !== undefined && value !== null) el.setAttribute(name, String(value));
  }
}

function cell(text, className, attrs) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  setAttrs(td, attrs);
  return td;
}

function row(id, cells) {
  const tr = document.createElement('tr');
  tr.dataset.id = String(id ?? '');
  tr.append(...cells);
  return tr;
}

function renderClients(clients) {
  const rows = clients.map((c) => {
    const tr = row(c.id, [
      cell(formatAddress(c.address, c.port)),
      cell(label('dir_', c.direction)),
      cell(formatBits(c.bits_per_second), 'speed', { 'data-bps': c.bits_per_second }),
      cell(formatSeconds(c.seconds), 'num'),
      cell(formatBytes(c.bytes), 'num', { 'data-bytes': c.bytes }),
    ]);
    tr.dataset.via = String(c.via ?? '');
    return tr;
  });
  $('live-clients').replaceChildren(...rows);
  // The "none" note sits outside the table so the body holds client rows only.
  $('no-clients').hidden = rows.length > 0;
}

function renderHistory(entries) {
  const rows = entries.map((h) => row(h.id, [
    cell(formatClock(h.time)),
    cell(formatAddress(h.address, h.port)),
    cell(label('dir_', h.direction)),
    cell(label('via_', h.via)),
    cell(formatBytes(h.bytes), 'num', { 'data-bytes': h.bytes }),
    cell(formatSeconds(h.seconds), 'num'),
    cell(formatBits(h.bits_per_second), 'speed', { 'data-bps': h.bits_per_second }),
    cell(label('reason_', h.reason)),
  ]));
  $('live-history').replaceChildren(...rows);
  $('no-history').hidden = rows.length > 0;
}

function renderLive(data) {
  const totals = data.totals || {};
  setFigure('total-sent', totals.sent_bytes, formatBytes);
  setFigure('total-received', totals.received_bytes, formatBytes);
  setFigure('total-open', totals.open_clients, String);
  setFigure('total-accepted', totals.accepted, String);
  renderClients(Array.isArray(data.clients) ? data.clients : []);
  renderHistory(Array.isArray(data.history) ? data.history : []);
  rateSeries = Array.isArray(data.rate) ? data.rate : [];
  drawChart();
  if (data.version !== undefined) $('version').textContent = String(data.version);
  if (data.port !== undefined) $('native-port').textContent = t('nativePort', data.port);
}

// Next poll starts only after this one has ended, so a slow server never
// gets a pile of overlapping requests; the pace stays one per second.
async function pollLive() {
  const started = performance.now();
  try {
    const response = await fetch('/api/live', { cache: 'no-store' });
    if (!response.ok) throw new Error(t('errHttp', response.status));
    renderLive(await response.json());
    setLiveStatus('ok', t('live'));
  } catch (e) {
    setLiveStatus('error', t('liveError', e instanceof TypeError ? e.message : describeError(e)));
  }
  setTimeout(pollLive, Math.max(0, LIVE_PERIOD_MS - (performance.now() - started)));
}

// A scale top of 1, 2 or 5 times a power of ten keeps the label readable.
function niceTop(peak) {
  if (!(peak > 0)) return 1e6;
  const p = 10 ** Math.floor(Math.log10(peak));
  for (const m of [1, 2, 5, 10]) if (m * p >= peak) return m * p;
  return 10 * p;
}

function drawChart() {
  const w = chart.clientWidth;
  const h = chart.clientHeight;
  if (!w || !h) return;
  // The pixel buffer follows the CSS size times the device pixel ratio so
  // lines stay sharp on high-density screens.
  const dpr = window.devicePixelRatio || 1;
  const pw = Math.round(w * dpr);
  const ph = Math.round(h * dpr);
  if (chart.width !== pw || chart.height !== ph) { chart.width = pw; chart.height = ph; }
  const ctx = chart.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, h);

  // Colours come from the stylesheet so the dark scheme applies here too.
  const css = getComputedStyle(chart);
  const colour = (name) => css.getPropertyValue(name).trim() || '#888';
  const left = 6;
  const right = w - 6;
  const top = 20;
  const bottom = h - 20;

  const points = rateSeries.filter((p) => p && Number.isFinite(p.time) && Number.isFinite(p.bits_per_second));
  const newest = points.length ? points[points.length - 1].time : 0;
  const shown = points.filter((p) => newest - p.time <= CHART_WINDOW_S);
  const scaleTop = niceTop(shown.reduce((m, p) => Math.max(m, p.bits_per_second), 0));
  const x = (time) => right - (right - left) * (newest - time) / CHART_WINDOW_S;
  const y = (bps) => bottom - (bottom - top) * Math.min(bps, scaleTop) / scaleTop;

  ctx.strokeStyle = colour('--grid');
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let i = 0; i <= 4; i++) {
    const gy = Math.round(top + (bottom - top) * i / 4) + 0.5;
    ctx.moveTo(left, gy);
    ctx.lineTo(right, gy);
  }
  for (let minute = 1; minute < CHART_WINDOW_S / 60; minute++) {
    const gx = Math.round(right - (right - left) * minute * 60 / CHART_WINDOW_S) + 0.5;
    ctx.moveTo(gx, top);
    ctx.lineTo(gx, bottom);
  }
  ctx.stroke();

  ctx.fillStyle = colour('--muted');
  ctx.font = '12px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'bottom';
  ctx.fillText(formatBits(scaleTop), left, top - 3);
  ctx.textBaseline = 'top';
  ctx.fillText(t('chartAgo'), left, bottom + 4);
  ctx.textAlign = 'right';
  ctx.fillText(t('chartNow'), right, bottom + 4);
  if (!shown.length) return;

  ctx.textBaseline = 'bottom';
  ctx.fillStyle = colour('--text');
  ctx.fillText(formatBits(shown[shown.length - 1].bits_per_second), right, top - 3);

  ctx.beginPath();
  shown.forEach((p, i) => (i ? ctx.lineTo(x(p.time), y(p.bits_per_second)) : ctx.moveTo(x(p.time), y(p.bits_per_second))));
  ctx.strokeStyle = colour('--accent');
  ctx.lineWidth = 2;
  ctx.lineJoin = 'round';
  ctx.stroke();
  ctx.lineTo(x(newest), bottom);
  ctx.lineTo(x(shown[0].time), bottom);
  ctx.closePath();
  ctx.fillStyle = colour('--accent-fill');
  ctx.fill();
}

// -------------------------------------------------------------- browser test

const PING_INTERVAL_MS = 250;
const IDLE_PINGS = 10;
const STATUS_PERIOD_MS = 500;
const END_GRACE_MS = 15000; // how long past its planned end a test may run
const DRAIN_MS = 3000;      // how long finished uploads may take to settle
const RESULT_IDS = ['result-idle', 'result-download', 'result-upload', 'result-download-loaded', 'result-upload-loaded'];

// The test harness shortens runs with ?seconds=N; other values are ignored.
const TEST_SECONDS = (() => {
  const raw = new URLSearchParams(location.search).get('seconds');
  const n = raw !== null && /^\d+$/.test(raw) ? Number(raw) : NaN;
  return n >= 2 && n <= 30 ? n : 6;
})();

// An error whose message is meant for the user as it is (mostly the server's own text).
class UserError extends Error {}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

function describeError(e) {
  if (e instanceof UserError) return e.message;
  if (e && e.name === 'AbortError') return t('errAborted');
  if (e instanceof TypeError) return t('errNetwork', e.message);
  return (e && e.message) || String(e);
}

async function answerError(response) {
  let text = '';
  try {
    const body = await response.json();
    if (body && typeof body.error === 'string') text = body.error;
  } catch {
    // No JSON body: the status code is all there is to tell.
  }
  return new UserError(text || t('errHttp', response.status));
}

async function readJson(response) {
  if (!response.ok) throw await answerError(response);
  return response.json();
}

// Reading even an empty body lets the browser close the request cleanly
// instead of cancelling it when the response is dropped.
const drain = (response) => response.arrayBuffer();

const getStatus = async (test) => readJson(await fetch(test.base, { cache: 'no-store' }));
const isOver = (status) => status.state === 'finishing' || status.state === 'ended';

let zeros = null;
// One 4 MiB blob serves every upload request: no new memory per request.
const zeroBlob = () => zeros || (zeros = new Blob([new Uint8Array(4 * 1024 * 1024)]));

function setState(state) {
  const el = $('test-state');
  el.dataset.state = state;
  el.textContent = t('state_' + state);
}

const setStatus = (text) => { $('test-status').textContent = text; };
const setCurrent = (bps) => { $('test-current').textContent = bps === null ? DASH : formatBits(bps); };

function showResult(id, text, attrs) {
  const el = $(id);
  el.textContent = text;
  setAttrs(el, attrs);
}

function showLatency(id, ms) {
  if (ms !== null) showResult(id, formatMs(ms), { 'data-ms': ms });
}

function resetResults() {
  for (const id of RESULT_IDS) {
    const el = $(id);
    el.textContent = DASH;
    for (const name of ['data-bps', 'data-ms', 'data-bytes', 'data-client-id']) el.removeAttribute(name);
  }
  setCurrent(null);
}

// The query makes every URL new, so no cache along the way can answer for the server.
let pingSeq = Date.now();
async function ping() {
  const url = '/api/ping?n=' + (++pingSeq);
  const started = performance.now();
  const response = await fetch(url, { cache: 'no-store' });
  const elapsed = performance.now() - started;
  if (!response.ok) throw await answerError(response);
  await drain(response);
  return elapsed;
}

async function measureIdle() {
  const samples = [];
  for (let i = 0; i < IDLE_PINGS; i++) {
    const ms = await ping();
    // The first one pays for opening the connection; it is not latency.
    if (i > 0) samples.push(ms);
  }
  return median(samples);
}

// Pings one at a time, one every 250 ms, while a transfer runs. Returns a
// stop function; its promise settles when the last ping is out of the way,
// so the next phase never has two pings in flight.
function startLoadedPings(samples) {
  let stopped = false;
  const loop = (async () => {
    while (!stopped) {
      const started = performance.now();
      try {
        const ms = await ping();
        if (!stopped) samples.push(ms);
      } catch {
        // A lost ping under load is not fatal: the transfer reports real failures.
      }
      await sleep(PING_INTERVAL_MS - (performance.now() - started));
    }
  })();
  return () => { stopped = true; return loop; };
}

async function createTest(direction) {
  const response = await fetch(`/api/tests?direction=${direction}&seconds=${TEST_SECONDS}`,
    { method: 'POST', cache: 'no-store' });
  const createdAt = performance.now();
  const a = await readJson(response);
  if (!a || a.id === undefined || a.id === null || a.id === '') throw new UserError(t('errAnswer'));
  const number = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : fallback);
  // The server may shorten the test: its answer is what counts.
  const seconds = number(a.seconds, TEST_SECONDS);
  const warmEnd = createdAt + number(a.warmup_seconds, 1) * 1000;
  return {
    base: '/api/tests/' + encodeURIComponent(String(a.id)),
    clientId: a.client_id,
    streams: Math.min(16, Math.max(1, Math.round(number(a.streams, 4)))),
    warmEnd,
    endAt: warmEnd + seconds * 1000,
  };
}

// The server waits only briefly for these figures, so this runs right after
// the transfer ends.
async function reportLatency(test, idleMs, loadedMs) {
  const query = new URLSearchParams();
  if (idleMs !== null) query.set('idle_ms', round3(idleMs));
  if (loadedMs !== null) query.set('loaded_ms', round3(loadedMs));
  const qs = query.toString();
  const response = await fetch(test.base + '/latency' + (qs ? '?' + qs : ''), { method: 'POST', cache: 'no-store' });
  if (!response.ok) throw await answerError(response);
  await drain(response);
}

async function runDownload(idleMs) {
  setStatus(t('statusDownloadWarm'));
  const test = await createTest('download');
  const abort = new AbortController();
  const loaded = [];
  let stopPings = null;
  let finished = false;
  let timedOut = false;
  let total = 0;
  let measured = 0;
  let lastByte = 0;

  // The current rate is the byte count of the last second, sampled four times a second.
  const marks = [[performance.now(), 0]];
  const ticker = setInterval(() => {
    const now = performance.now();
    marks.push([now, total]);
    while (marks.length > 1 && now - marks[1][0] >= 1000) marks.shift();
    if (now > marks[0][0]) setCurrent((total - marks[0][1]) * 8000 / (now - marks[0][0]));
  }, 250);
  const warmTimer = setTimeout(() => {
    if (finished) return;
    setStatus(t('statusDownload'));
    stopPings = startLoadedPings(loaded);
  }, test.warmEnd - performance.now());
  const guard = setTimeout(() => { timedOut = true; abort.abort(); }, test.endAt - performance.now() + END_GRACE_MS);

  const stream = async () => {
    const response = await fetch(test.base + '/download', { cache: 'no-store', signal: abort.signal });
    if (!response.ok) throw await answerError(response);
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      const now = performance.now();
      total += value.byteLength;
      if (now >= test.warmEnd) { measured += value.byteLength; lastByte = now; }
    }
  };

  let pingLoop = Promise.resolve();
  try {
    await Promise.all(Array.from({ length: test.streams }, stream));
  } catch (e) {
    abort.abort(); // one stream failed: the others are no use any more
    throw timedOut ? new UserError(t('errTimeout')) : e;
  } finally {
    finished = true;
    clearInterval(ticker);
    clearTimeout(warmTimer);
    clearTimeout(guard);
    if (stopPings) pingLoop = stopPings();
  }

  const span = (lastByte - test.warmEnd) / 1000;
  if (!(measured > 0 && span > 0)) throw new UserError(t('errNoData'));
  const bps = measured * 8 / span;
  const loadedMs = median(loaded);
  setCurrent(null);
  showResult('result-download', formatBits(bps), { 'data-bps': bps, 'data-bytes': measured, 'data-client-id': test.clientId });
  showLatency('result-download-loaded', loadedMs);
  await reportLatency(test, idleMs, loadedMs);
  await pingLoop;
}

async function runUpload(idleMs) {
  setStatus(t('statusUploadWarm'));
  const test = await createTest('upload');
  const abort = new AbortController();
  const loaded = [];
  let stopPings = null;
  let over = false; // the server has measured enough: start no new uploads
  let failure = null;

  const warmTimer = setTimeout(() => {
    if (!over) stopPings = startLoadedPings(loaded);
  }, test.warmEnd - performance.now());

  // Keeps one upload request in flight until the server says it is done; past
  // the planned end a new 4 MiB body would only be cut off, so none starts.
  const sender = async () => {
    while (!over && performance.now() < test.endAt) {
      try {
        const response = await fetch(test.base + '/upload',
          { method: 'POST', body: zeroBlob(), cache: 'no-store', signal: abort.signal });
        const answer = await readJson(response);
        if (answer && answer.done) over = true;
      } catch (e) {
        // Once the test's time is up the server may close a body it no longer
        // reads; that is the normal end, not a failure.
        if (over || abort.signal.aborted) return;
        const status = await getStatus(test).catch(() => null);
        if (status && isOver(status)) { over = true; return; }
        throw e;
      }
    }
  };
  const senders = Array.from({ length: test.streams },
    () => sender().catch((e) => { failure = failure || e; }));

  // The page shows what the server received, never the browser's own count.
  let final = null;
  try {
    while (!failure) {
      await sleep(STATUS_PERIOD_MS);
      if (failure) break;
      const status = await getStatus(test);
      if (isOver(status)) { final = status; break; }
      if (status.state === 'measuring') setStatus(t('statusUpload'));
      if (Number.isFinite(status.current_bits_per_second)) setCurrent(status.current_bits_per_second);
      if (performance.now() > test.endAt + END_GRACE_MS) throw new UserError(t('errTimeout'));
    }
  } catch (e) {
    failure = failure || e;
  }
  over = true;
  clearTimeout(warmTimer);
  const pingLoop = stopPings ? stopPings() : Promise.resolve();
  if (failure) {
    abort.abort();
    await Promise.all(senders);
    throw failure;
  }

  try {
    if (!Number.isFinite(final.bits_per_second)) throw new UserError(t('errAnswer'));
    const loadedMs = median(loaded);
    setCurrent(null);
    showResult('result-upload', formatBits(final.bits_per_second),
      { 'data-bps': final.bits_per_second, 'data-bytes': final.bytes, 'data-client-id': test.clientId });
    showLatency('result-upload-loaded', loadedMs);
    await reportLatency(test, idleMs, loadedMs);
  } finally {
    // Requests still in flight may finish on their own; a stalled one is cut
    // off so the run can end.
    const cut = setTimeout(() => abort.abort(), DRAIN_MS);
    await Promise.all(senders);
    clearTimeout(cut);
    await pingLoop;
  }
}

let running = false;
async function runTest() {
  if (running) return;
  running = true;
  const button = $('run-test');
  button.disabled = true;
  resetResults();
  setState('running');
  try {
    setStatus(t('statusIdle'));
    const idleMs = await measureIdle();
    showLatency('result-idle', idleMs);
    await runDownload(idleMs);
    await runUpload(idleMs);
    setState('done');
    setStatus(t('statusDone'));
  } catch (e) {
    setState('failed');
    setStatus(describeError(e));
  } finally {
    setCurrent(null);
    button.disabled = false;
    running = false;
  }
}

// ---------------------------------------------------------------------- start

function init() {
  document.documentElement.lang = LANG === 'zh' ? 'zh-CN' : 'en';
  for (const el of document.querySelectorAll('[data-text]')) el.textContent = t(el.dataset.text);
  chart.setAttribute('aria-label', t('chartLabel'));
  $('run-test').addEventListener('click', runTest);
  window.addEventListener('resize', drawChart);
  drawChart();
  pollLive();
}

init();
