// Spanish texts of the cloud sign-in screen.
export default {
  "Je meldt je aan in je browser, op {domain}. Er komt niets op deze computer te staan.": "Inicias sesión en tu navegador, en {domain}. No se instala nada en este ordenador.",
};
