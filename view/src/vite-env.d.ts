/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Host of the product web site, a build setting. */
  readonly VITE_WEBSITE_HOST?: string;
}
