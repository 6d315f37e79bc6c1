side=server port=15894 cmd=iperf -s -B 127.0.0.1 -p 15894 -e -i 1
exit=0
