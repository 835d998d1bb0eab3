// Web addresses opened from the About section. Build settings: override them
// with VITE_CREDIT_URL, VITE_WEBSITE_URL and VITE_SUPPORT_URL at build time.
export const CREDIT_URL: string = import.meta.env.VITE_CREDIT_URL ?? "https://quenbrook.com";
export const WEBSITE_URL: string = import.meta.env.VITE_WEBSITE_URL ?? "https://vantorin.app";
export const SUPPORT_URL: string = import.meta.env.VITE_SUPPORT_URL ?? "https://vantorin.app/support";
