// Texts of the client page (English, Czech).
export const en = {};
export const cz = {};
