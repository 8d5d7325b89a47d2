// The client mod's modules as the editor shows them, and the small pure rules
// the page draws with (colours, anchors, version ranges).

const bool = (key, en, cz) => ({ key, type: 'bool', en, cz });
const choice = (key, values, en, cz) => ({ key, type: 'choice', values, en, cz });
const num = (key, min, max, step, en, cz) => ({ key, type: 'num', min, max, step, en, cz });
const color = (key, en, cz) => ({ key, type: 'color', en, cz });

// Table order is display order; `hud` modules are drawn in the preview.
export const MODULES = [
  { id: 'fps', en: 'FPS', cz: 'FPS', hud: true, sample: 'FPS 240', options: [] },
  { id: 'cps', en: 'CPS', cz: 'CPS', hud: true, sample: 'CPS 7 | 2', options: [] },
  {
    id: 'keystrokes', en: 'Keystrokes', cz: 'Klávesy', hud: true, sample: 'W A S D',
    options: [bool('mouse', 'Mouse buttons + CPS', 'Tlačítka myši + CPS'), bool('space', 'Space bar', 'Mezerník')],
  },
  {
    id: 'coords', en: 'Coordinates', cz: 'Souřadnice', hud: true, sample: 'XYZ 128 64 -32',
    options: [bool('direction', 'Direction', 'Směr'), bool('biome', 'Biome', 'Biom')],
  },
  { id: 'ping', en: 'Ping', cz: 'Ping', hud: true, sample: 'PING 23 ms', options: [] },
  {
    id: 'armor', en: 'Armor & durability', cz: 'Brnění a výdrž', hud: true, sample: '⛨ 363 · 528',
    options: [bool('hand', 'Held item', 'Předmět v ruce'), choice('durability', ['number', 'percent', 'off'], 'Durability', 'Výdrž')],
  },
  {
    id: 'effects', en: 'Potion effects', cz: 'Efekty lektvarů', hud: true, sample: 'Speed II 4:50',
    options: [bool('hideVanilla', 'Hide vanilla effect icons', 'Skrýt původní ikony efektů')],
  },
  {
    id: 'clock', en: 'Clock', cz: 'Hodiny', hud: true, sample: '21:37',
    options: [bool('format24h', '24 h', '24 h'), bool('seconds', 'Seconds', 'Sekundy')],
  },
  { id: 'server', en: 'Server address', cz: 'Adresa serveru', hud: true, sample: 'play.corvane.example', options: [] },
  { id: 'sprint', en: 'Sprint / sneak status', cz: 'Stav sprintu / plížení', hud: true, sample: '[Sprinting (toggled)]', options: [] },
  {
    id: 'zoom', en: 'Zoom (C)', cz: 'Zoom (C)', hud: false,
    options: [
      num('factor', 2, 10, 0.5, 'Zoom', 'Přiblížení'),
      bool('smooth', 'Smooth', 'Plynulý'),
      bool('scroll', 'Scroll to adjust', 'Nastavení kolečkem'),
      bool('cinematic', 'Cinematic camera', 'Filmová kamera'),
      bool('hideHand', 'Hide hand', 'Skrýt ruku'),
    ],
  },
  {
    id: 'fullbright', en: 'Fullbright', cz: 'Fullbright', hud: false,
    options: [num('level', 0.25, 1, 0.25, 'Strength', 'Síla')],
  },
  {
    id: 'crosshair', en: 'Custom crosshair', cz: 'Vlastní zaměřovač', hud: false,
    options: [
      choice('style', ['cross', 'dot', 'circle', 't', 'x'], 'Style', 'Styl'),
      color('color', 'Color', 'Barva'),
      num('size', 1, 15, 1, 'Size', 'Velikost'),
      num('gap', 0, 8, 1, 'Gap', 'Mezera'),
      num('thickness', 1, 4, 1, 'Thickness', 'Tloušťka'),
      bool('dot', 'Center dot', 'Středová tečka'),
      bool('outline', 'Outline', 'Obrys'),
    ],
  },
  { id: 'togglesprint', en: 'Toggle sprint', cz: 'Toggle sprint', hud: false, options: [] },
  { id: 'togglesneak', en: 'Toggle sneak', cz: 'Toggle plížení', hud: false, options: [] },
  { id: 'discord', en: 'Discord Rich Presence', cz: 'Discord Rich Presence', hud: false, options: [] },
  { id: 'cape', en: 'Corvane cape', cz: 'Plášť Corvane', hud: false, soon: true, options: [] },
];

export const SIZE_LABEL = { en: 'Size', cz: 'Velikost' };

// The HUD style switches and colours, in display order.
export const STYLE = [
  { key: 'textShadow', type: 'bool', en: 'Text shadow', cz: 'Stín textu' },
  { key: 'background', type: 'bool', en: 'Background', cz: 'Pozadí' },
  { key: 'textColor', type: 'color', en: 'Text', cz: 'Text' },
  { key: 'accentColor', type: 'color', en: 'Accent', cz: 'Zvýraznění' },
  { key: 'snapToGrid', type: 'bool', en: 'Snap to grid', cz: 'Přichytit k mřížce' },
];

export const PALETTE = ['#FFFFFFFF', '#FF00E5FF', '#FF2BFF88', '#FFFF5470', '#FFFFC23D', '#FFFF00FF'];

// The preview's virtual screen, in units.
export const PV_W = 427;
export const PV_H = 240;

const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

const ANCHORS = {
  TOP_LEFT: [0, 0], TOP_CENTER: [0.5, 0], TOP_RIGHT: [1, 0],
  CENTER_LEFT: [0, 0.5], CENTER: [0.5, 0.5], CENTER_RIGHT: [1, 0.5],
  BOTTOM_LEFT: [0, 1], BOTTOM_CENTER: [0.5, 1], BOTTOM_RIGHT: [1, 1],
};

export const anchorOf = (name) => (has(ANCHORS, name) ? ANCHORS[name] : [0, 0]);

export const labelOf = (entry, lang) => (lang === 'cz' ? entry.cz : entry.en);

// The files keep colours alpha first (#AARRGGBB); the web wants alpha last.
export function webColor(c) {
  if (typeof c === 'string' && /^#[0-9a-fA-F]{8}$/.test(c)) return '#' + c.slice(3) + c.slice(1, 3);
  return c;
}

// A colour as #AARRGGBB in capitals; "#RRGGBB" (the defaults' form) is opaque.
function argbOf(c) {
  if (typeof c !== 'string') return null;
  if (/^#[0-9a-fA-F]{8}$/.test(c)) return c.toUpperCase();
  if (/^#[0-9a-fA-F]{6}$/.test(c)) return ('#FF' + c.slice(1)).toUpperCase();
  return null;
}

export const sameColor = (a, b) => {
  const x = argbOf(a);
  return x !== null && x === argbOf(b);
};

// How the page writes a colour: #RRGGBB, with the alpha last only when it is not opaque.
export function colorText(c) {
  const argb = argbOf(c);
  if (!argb) return typeof c === 'string' ? c : '';
  return argb.startsWith('#FF') ? '#' + argb.slice(3) : '#' + argb.slice(3) + argb.slice(1, 3);
}

const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

// A module as the page sees it: the document's, else the defaults', else off.
export function moduleOf(doc, defaults, id) {
  const own = isObject(doc?.modules) ? doc.modules[id] : undefined;
  if (isObject(own)) return own;
  const def = isObject(defaults?.modules) ? defaults.modules[id] : undefined;
  if (isObject(def)) return def;
  return { enabled: false, options: {} };
}

export const optionsOf = (mod) => (isObject(mod?.options) ? mod.options : {});

export function optionDefault(opt) {
  if (opt.type === 'choice') return opt.values[0];
  if (opt.type === 'num') return opt.min;
  if (opt.type === 'color') return PALETTE[0];
  return false;
}

export function optionValue(mod, opt) {
  const o = optionsOf(mod);
  return has(o, opt.key) ? o[opt.key] : optionDefault(opt);
}

const num0 = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Compares dotted versions part by part as numbers; a missing part is 0.
export function compareVersions(a, b) {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (Number(pa[i] ?? 0) || 0) - (Number(pb[i] ?? 0) || 0);
    if (d) return d;
  }
  return 0;
}

export function supportedText(list) {
  const vs = (Array.isArray(list) ? list : []).map(String).sort(compareVersions);
  if (vs.length > 2) return `${vs[0]} – ${vs[vs.length - 1]} (${vs.length})`;
  return vs.join(', ');
}

// Where a HUD module sits in the virtual screen, as CSS for its element.
export function placement(mod) {
  const [ax, ay] = anchorOf(mod?.anchor);
  const scale = typeof mod?.scale === 'number' && Number.isFinite(mod.scale) ? mod.scale : 1;
  return {
    left: `${(ax + num0(mod?.x)) * PV_W}px`,
    top: `${(ay + num0(mod?.y)) * PV_H}px`,
    transform: `translate(${-ax * 100}%, ${-ay * 100}%) scale(${scale})`,
    transformOrigin: `${ax * 100}% ${ay * 100}%`,
  };
}

const GLYPHS = { dot: '•', circle: '◯', x: '✕', t: '┬' };
export const crosshairGlyph = (style) => (has(GLYPHS, style) ? GLYPHS[style] : '✛');

// "FPS 240" → ["FPS", "240"]: the first word is drawn in the accent colour.
export function splitSample(text) {
  const s = String(text);
  const i = s.indexOf(' ');
  return i < 0 ? [s, ''] : [s.slice(0, i), s.slice(i + 1)];
}
