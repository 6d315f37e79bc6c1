side=server port=15443 cmd=iperf -s -B 127.0.0.1 -p 15443 -u -e -i 1
exit=0
