// English texts of the cloud sign-in screen.
export default {
  "Je meldt je aan in je browser, op {domain}. Er komt niets op deze computer te staan.": "You sign in in your browser, on {domain}. Nothing is installed on this computer.",
};
