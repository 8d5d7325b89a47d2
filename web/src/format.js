// A number and its unit, joined so that a line never breaks between them.
export const withUnit = (n, u) => `${n}\u00a0${u}`;

// Sizes for people: a small download in kB, never "0.0 MB" for bytes that came.
export function sizeText(bytes) {
  const n = Number(bytes) > 0 ? Number(bytes) : 0;
  if (n >= 1048576) return withUnit((n / 1048576).toFixed(1), 'MB');
  // Rounded up, so that anything downloaded shows as at least 1 kB.
  return withUnit(Math.ceil(n / 1024), 'kB');
}
